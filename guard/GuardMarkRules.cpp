// The exec gate's marking rules.
#include "GuardMarkRules.h"

#include <algorithm>
#include <array>

namespace vivuve {

namespace {

// Type names compared whole with the type field of a mountinfo line; ChooseMountMarking returns
// PseudoFileSystem for each of them.
constexpr std::array<std::string_view, 22> kPseudoFileSystems = {
    "proc",     "sysfs",     "cgroup",     "cgroup2",     "devpts",   "mqueue",
    "debugfs",  "tracefs",   "securityfs", "pstore",      "bpf",      "fusectl",
    "configfs", "autofs",    "hugetlbfs",  "binfmt_misc", "efivarfs", "rpc_pipefs",
    "nsfs",     "selinuxfs", "nfsd",       "pipefs",
};

// The permission bits, spelt out so that the rule needs no system header.
constexpr std::uint32_t kGroupWrite = 0020;
constexpr std::uint32_t kOthersWrite = 0002;

}  // namespace

std::string UnescapeMountPath(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An escape is a backslash and three octal digits, the first at most 3, so the value fits a
    // byte: 0, 4, 0 gives 4 * 8 = 32, a blank. A backslash without such digits is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        octal(field[i + 2]) && octal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      // This, together with the loop's own increment, passes the backslash and its three digits.
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

std::optional<MountInfoEntry> ParseMountInfoLine(std::string_view line) {
  std::size_t pos = 0;
  std::string_view fields[5];
  // The five leading space-separated fields are cut off in turn, the fifth being the mount point.
  // A line with fewer spaces gives nullopt.
  for (auto& field : fields) {
    const std::size_t space = line.find(' ', pos);
    if (space == std::string_view::npos) return std::nullopt;
    field = line.substr(pos, space - pos);
    pos = space + 1;
  }
  // The optional fields vary in number, so the type is found after the first " - " past the mount
  // point and not by its position.
  const std::size_t dash = line.find(" - ", pos);
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view type = line.substr(dash + 3);
  type = type.substr(0, type.find(' '));
  if (type.empty() || fields[4].empty()) return std::nullopt;
  return MountInfoEntry{UnescapeMountPath(fields[4]), std::string(type)};
}

MountMarking ChooseMountMarking(std::string_view type) {
  if (std::find(kPseudoFileSystems.begin(), kPseudoFileSystems.end(), type) !=
      kPseudoFileSystems.end()) {
    return MountMarking::PseudoFileSystem;
  }
  // Any type that begins with "fuse." counts as well, whatever follows the dot.
  if (type == "fuse" || type == "fuseblk" || type.starts_with("fuse.")) {
    return MountMarking::ServedByUserProcess;
  }
  // Every other type, an unknown one included, gets marked.
  return MountMarking::Mark;
}

bool MayIgnoreMark(const IgnoreMarkFacts& f) {
  // Every fact must hold: a single false one, such as a second link or a folder its group may
  // write, keeps the mark off.
  return f.regularFile && f.ownerUid == 0 && (f.mode & (kGroupWrite | kOthersWrite)) == 0 &&
         f.links == 1 && !f.namesChangeOutsideKernel && f.pathAbsolute && !f.pathDeleted &&
         f.folderFound && f.folderOwnerUid == 0 &&
         (f.folderMode & (kGroupWrite | kOthersWrite)) == 0 && f.folderHoldsTheFile;
}

}  // namespace vivuve
