// A tmpfs that nothing else on the machine sees: the calling process moves to a mount
// namespace of its own (mounts below / made private), and the tmpfs is mounted on a
// fresh folder of /tmp there. What the tests that run the real guard mark and run their
// programs from; the folder it is mounted on (the machine's) goes with it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "UniqueFd.h"

namespace vivuve::testing {

class PrivateTmpfs {
 public:
  PrivateTmpfs() = default;
  ~PrivateTmpfs() { Unmount(); }
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

  // Enters a mount namespace of its own and mounts a tmpfs with `options` on a new folder
  // /tmp/<prefix>-XXXXXX. Empty when done, else why not (nothing is mounted then).
  std::string Mount(const std::string& prefix, const std::string& options) {
    if (::unshare(CLONE_NEWNS) != 0) {
      return std::string("no mount namespace of its own: ") + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot make / private: ") + std::strerror(errno);
    }
    std::string folder = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
      return std::string("cannot make a folder in /tmp: ") + std::strerror(errno);
    }
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      const std::string why = std::string("cannot mount a private tmpfs: ") + std::strerror(errno);
      ::rmdir(folder.c_str());
      return why;
    }
    path_ = folder;
    return std::string();
  }

  // Empty when the kernel gives exec permission events for files on the tmpfs, else why
  // not.
  std::string ExecPermissionEventsProblem() const {
    UniqueFd group(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY));
    if (!group.valid() || ::fanotify_mark(group.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM,
                                          FAN_OPEN_EXEC_PERM, AT_FDCWD, path_.c_str()) != 0) {
      return std::string("no fanotify exec permission events here: ") + std::strerror(errno);
    }
    return std::string();
  }

  void Unmount() {
    if (path_.empty()) return;
    ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
    path_.clear();
  }

  const std::string& path() const { return path_; }
  bool mounted() const { return !path_.empty(); }

 private:
  std::string path_;
};

}  // namespace vivuve::testing
