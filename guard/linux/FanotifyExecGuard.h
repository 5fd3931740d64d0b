// The exec gate of the system guard: one fanotify group that the kernel asks before any
// program on the marked file systems starts, and that answers from the guard's policy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GuardPolicy.h"
#include "UniqueFd.h"

namespace vivuve {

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

  // Ignore-marks the allowed file of an event (its descriptor, and its path as the
  // event named it) where no one but root can give it another name or other content, so
  // that its next execs skip the question. The events themselves are answered by
  // ExecAnswerThread.
  void MaybeIgnoreMark(int eventFd, const std::string& path);

  // Inode ignore marks set since the last drop.
  std::uint64_t IgnoreMarks() const { return ignoreMarks_; }

 private:
  UniqueFd fd_;
  bool ignoreMarksAllowed_ = false;
  std::uint64_t ignoreMarks_ = 0;
};

// Reads /proc/sys/fs/protected_hardlinks; false when it is not 1 or cannot be read.
bool ProtectedHardlinksOn();

}  // namespace vivuve
