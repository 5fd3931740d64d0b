// What the exec gate marks, as rules without system calls: which mounted file systems
// are asked about (from /proc/self/mountinfo), and which allowed files may skip the
// question from then on (an ignore mark).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vivuve {

// One line of /proc/self/mountinfo, as far as the gate needs it.
struct MountInfoEntry {
  std::string mountPoint;  // unescaped
  std::string type;
};

// mountinfo writes blanks, tabs, newlines and backslashes of a path as \ooo.
std::string UnescapeMountPath(std::string_view field);

// "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER"; nullopt
// for a line of another shape.
std::optional<MountInfoEntry> ParseMountInfoLine(std::string_view line);

enum class MountMarking {
  Mark,
  // Holds no programs: the kernel's views (proc, sysfs, the cgroup trees, ...) and the
  // automounter's placeholders.
  PseudoFileSystem,
  // Its files are served by a process in user space (FUSE): the gate would wait on that
  // process for a file's name, so such file systems are left to the kill passes.
  ServedByUserProcess,
};
MountMarking ChooseMountMarking(std::string_view type);

// What the gate knows of an allowed file when it thinks of an ignore mark.
struct IgnoreMarkFacts {
  bool regularFile = false;
  std::uint32_t ownerUid = 0;
  std::uint32_t mode = 0;  // st_mode
  std::uint64_t links = 0;
  bool namesChangeOutsideKernel = false;  // FUSE or a network file system
  bool pathAbsolute = false;              // the event named it by a path in our namespace
  bool pathDeleted = false;
  // The folder the path names: found, root's, writable by root only, and holding this
  // very file under this name.
  bool folderFound = false;
  std::uint32_t folderOwnerUid = 0;
  std::uint32_t folderMode = 0;
  bool folderHoldsTheFile = false;
};

// True when nobody but root can give the file another name or other content: root owns
// it, nobody else may write it (a user who may write it may also hard-link it under a
// listed name), it has one link, its folder only root may change, and its names are
// the kernel's to keep.
bool MayIgnoreMark(const IgnoreMarkFacts& facts);

}  // namespace vivuve
