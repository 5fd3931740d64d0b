#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "SingleInstance.h"
#include "UniqueFd.h"

namespace vivuve {

namespace {

// The lock held for the rest of the process's life; the kernel drops it when the
// process ends, however it ends.
UniqueFd& HeldLock() {
  static UniqueFd lock;
  return lock;
}

bool IsPrivateDirectory(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 0077) == 0;
}

// The user's runtime directory, or a private folder under /tmp where there is none.
std::string RuntimeDirectory() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg == '/') {
    if (IsPrivateDirectory(xdg)) return xdg;
  }
  const std::string dir = "/tmp/vivuve-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  return IsPrivateDirectory(dir) ? dir : std::string();
}

}  // namespace

std::string SingleInstanceLockPath(const std::string& name) {
  const std::string dir = RuntimeDirectory();
  return dir.empty() ? std::string() : dir + "/" + name + ".lock";
}

bool IsAnotherInstanceRunning(const std::string& name) {
  if (HeldLock().valid()) return false;
  const std::string path = SingleInstanceLockPath(name);
  if (path.empty()) return false;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  HeldLock() = std::move(fd);  // ours now: keep it until the process ends
  return false;
}

bool AcquireSingleInstance(const std::string& name) {
  if (!HeldLock().valid()) IsAnotherInstanceRunning(name);
  return HeldLock().valid();
}

}  // namespace vivuve
