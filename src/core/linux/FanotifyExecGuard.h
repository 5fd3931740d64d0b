// The exec gate of the system guard: one fanotify group that the kernel asks before any
// program on the marked file systems starts, and that answers from the guard's policy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GuardPolicy.h"
#include "UniqueFd.h"

namespace vivuve {

// One exec the guard refused, written down after the answers were given.
struct ExecRefusal {
  std::string path;  // the file as the guard's mount namespace names it
  std::string name;  // its last part, the name the policy was asked about
  std::uint32_t pid = 0;
  std::uint32_t uid = 0;
  bool uidKnown = false;
  GuardVerdict verdict = GuardVerdict::RefuseSystem;
};

struct ExecGuardCounts {
  std::uint64_t eventsRead = 0;  // every event the group read, answered or not
  std::uint64_t allowed = 0;
  std::uint64_t refused = 0;
  std::uint64_t ignoreMarks = 0;  // inode ignore marks set since the last drop
};

// Where an exec's user cannot be read (the process was killed meanwhile), the system
// names decide: no user has names of its own under this id.
inline constexpr std::uint32_t kUnknownExecUid = 0xFFFFFFFFu;

class FanotifyExecGuard {
 public:
  // Creates the group. 0, or the errno of fanotify_init: EINVAL, EPERM and ENOSYS say
  // that this kernel or this process has no permission events.
  int Open();
  bool IsOpen() const { return fd_.valid(); }
  int Descriptor() const { return fd_.get(); }

  // Asks for every exec on the file system that holds `path`. 0 or the errno.
  int MarkFileSystemOf(const std::string& path);
  // Marks every mounted file system that can hold programs (pseudo file systems left
  // out), as /proc/self/mountinfo lists them; marking one marked before changes nothing.
  // Adds a line to `problems` for each that could not be marked.
  void MarkMountedFileSystems(std::vector<std::string>& problems);

  // Whether allowed files may be ignore-marked: only where the kernel keeps ordinary
  // users from linking other users' files (fs.protected_hardlinks = 1).
  void SetIgnoreMarksAllowed(bool allowed) { ignoreMarksAllowed_ = allowed; }
  // Drops every ignore mark (the policy changed: a file allowed before may be listed
  // now). The group's only inode marks are ignore marks; the file system marks stay.
  void DropIgnoreMarks();

  // Reads what is queued (a bounded part of it), answers each permission event at once
  // from `policy`, then ignore-marks what may be, closes the event descriptors and
  // appends the refusals to `refusals`. Nothing in between the read and the answers
  // waits for anything but /proc.
  void HandleEvents(const GuardPolicy& policy, std::vector<ExecRefusal>& refusals);

  const ExecGuardCounts& Counts() const { return counts_; }

 private:
  struct Answered {
    int fd = -1;
    bool allowed = false;
  };
  void MaybeIgnoreMark(int eventFd, const std::string& path);

  UniqueFd fd_;
  UniqueFd procFd_;
  bool ignoreMarksAllowed_ = false;
  ExecGuardCounts counts_;
  std::vector<Answered> answered_;
  std::vector<std::string> paths_;  // of answered_, by index
};

// True for file systems that hold no programs: the kernel's views (proc, sysfs, the
// cgroup trees, ...) and the automounter's placeholders.
bool IsPseudoFileSystem(std::string_view type);

// Reads /proc/sys/fs/protected_hardlinks; false when it is not 1 or cannot be read.
bool ProtectedHardlinksOn();

}  // namespace vivuve
