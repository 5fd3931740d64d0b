// The system guard's policy files: DIR/blacklist.lst and every DIR/blacklist.d/*.lst, in
// the blacklist file format, each trusted only when no ordinary user may have written it.
#pragma once

#include <string>
#include <vector>

namespace vivuve {

// The folder the policy files are in unless --config-dir says otherwise.
inline constexpr char kDefaultGuardConfigDir[] = "/etc/vivuve";

struct PolicyFileProblem {
  std::string path;
  std::string reason;  // why the file was not taken
};

struct GuardPolicyLoad {
  // The names of the files taken, in order: blacklist.lst, then the .lst files of
  // blacklist.d in byte order of their names. A missing file or folder is no problem.
  std::vector<std::string> names;
  // The paths of the files taken, in that order.
  std::vector<std::string> files;
  // The files that were refused: not owned by root (on Windows: by the administrators
  // or the system), writable by group or others, a link, not a plain file, larger than
  // the blacklist size limit, or unreadable.
  std::vector<PolicyFileProblem> refused;
};

// Reads the policy of `configDir`. Never throws for a bad file.
GuardPolicyLoad LoadGuardPolicy(const std::string& configDir);

}  // namespace vivuve
