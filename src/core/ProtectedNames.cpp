// The protected names.
#include "ProtectedNames.h"

#include <algorithm>

namespace vivuve {

const std::vector<std::string>& ProtectedProcessNames() {
  // Built once on first use and held for the rest of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> names = {
      "System",      "svchost.exe", "services.exe", "winlogon.exe", "tIntsvr.exe",
      "wuauclt.exe", "smss.exe",    "mdm.exe",      "avp.exe",      "clipsrv.exe",
      "netdde.exe",  "spoolsv.exe", "lsass.exe",    "csrss.exe",
  };
  return names;
}

const std::vector<std::string>& VivuveProgramNames() {
  static const std::vector<std::string> names = {
      "vivuve-guard",
      "vivuve",
      "vivuve-guard.exe",
      "vivuve.exe",
  };
  return names;
}

bool IsProtectedName(const std::string& name, const std::vector<std::string>& platformNames,
                     const std::string& ownFileName, const std::string& ownShownName) {
  // An own name is compared only when it is known; an empty one would otherwise match an empty
  // name.
  if (!ownFileName.empty() && name == ownFileName) return true;
  if (!ownShownName.empty() && name == ownShownName) return true;
  const auto equalsName = [&](const std::string& protectedName) { return protectedName == name; };
  // Every comparison is exact and case-sensitive: "SVCHOST.EXE" is not matched by the table's
  // "svchost.exe", unlike a FoldAtoZ comparison.
  return std::any_of(ProtectedProcessNames().begin(), ProtectedProcessNames().end(), equalsName) ||
         std::any_of(VivuveProgramNames().begin(), VivuveProgramNames().end(), equalsName) ||
         std::any_of(platformNames.begin(), platformNames.end(), equalsName);
}

}  // namespace vivuve
