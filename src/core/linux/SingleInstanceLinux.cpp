// The single-instance guard on Linux: an exclusive lock on a file in a folder that only
// the user may change, held until the process ends; beside it, the socket on which the
// running instance takes show requests from later starts.
#include "SingleInstanceLinux.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The lock file as this run found it, so that the show requests use the same folder
// (and the folder is looked for, and its problems told, once).
std::string& FoundLockPath() {
  static std::string path;
  return path;
}

// At most this many requests are taken at a time; more wait for the next turn of the
// event loop.
constexpr int kRequestsTakenAtOnce = 64;

std::string SystemReason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// A folder that nobody but `uid` (or the superuser, where `rootToo`) may change.
bool OnlyUserMayChange(const struct stat& st, uid_t uid, bool rootToo) {
  return S_ISDIR(st.st_mode) && (st.st_uid == uid || (rootToo && st.st_uid == 0)) &&
         (st.st_mode & 0022) == 0;
}

// `runtimeRoot`/<uid>, when it is the user's private folder: not a link, the user's
// own, closed to everyone else, in a folder that only the superuser or the user may
// change.
std::string RuntimeDirectory(uid_t uid, const std::string& runtimeRoot, std::string& reason) {
  struct stat root {};
  if (::stat(runtimeRoot.c_str(), &root) != 0 || !OnlyUserMayChange(root, uid, true)) {
    reason = runtimeRoot + " is not a folder that only the superuser may change";
    return {};
  }
  const std::string dir = runtimeRoot + "/" + std::to_string(uid);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & 0077) != 0) {
    reason = dir + " is not a private folder of the user";
    return {};
  }
  return dir;
}

// `home`/.local/state/vivuve, made where missing. Each folder on the way is opened
// from the one before and checked, so a link inside the user's own folders is followed
// (only the user could have made it) and nothing else is trusted.
std::string HomeStateDirectory(uid_t uid, const std::string& home, std::string& reason) {
  if (home.empty() || home.front() != '/') {
    reason = "the user has no home folder in the password database";
    return {};
  }
  UniqueFd dir(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0) {
    reason = SystemReason(home, errno);
    return {};
  }
  if (!OnlyUserMayChange(st, uid, true)) {
    reason = home + " may be changed by other users";
    return {};
  }
  std::string path = home;
  const std::vector<std::string> parts = {".local", "state", "vivuve"};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    path += "/" + parts[i];
    if (::mkdirat(dir.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
      reason = SystemReason(path, errno);
      return {};
    }
    UniqueFd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!next.valid() || ::fstat(next.get(), &st) != 0) {
      reason = SystemReason(path, errno);
      return {};
    }
    if (!OnlyUserMayChange(st, uid, !last)) {
      reason = path + " may be changed by other users";
      return {};
    }
    if (last && (st.st_mode & 0077) != 0 && ::fchmod(next.get(), 0700) != 0) {
      reason = SystemReason(path, errno);
      return {};
    }
    dir = std::move(next);
  }
  return path;
}

std::string HomeOf(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr && found->pw_dir != nullptr ? found->pw_dir : std::string();
}

// Tells once, on stderr, that the program runs without the guard.
void WarnUnguarded(const std::string& reason) {
  static bool warned = false;
  if (warned) return;
  warned = true;
  std::fprintf(stderr, "vivuve: running without the single-instance lock: %s\n", reason.c_str());
}

}  // namespace

std::string SingleInstanceLockDirectory(uid_t uid, const std::string& runtimeRoot,
                                        const std::string& home, std::string& reason) {
  std::string runtimeReason;
  std::string dir = RuntimeDirectory(uid, runtimeRoot, runtimeReason);
  if (!dir.empty()) return dir;
  std::string homeReason;
  dir = HomeStateDirectory(uid, home, homeReason);
  if (dir.empty()) reason = runtimeReason + "; " + homeReason;
  return dir;
}

std::string SingleInstanceLockPath(const std::string& name, std::string& reason) {
  const uid_t uid = ::geteuid();
  // A separate instance on purpose (benchmarks, screenshots): VIVUVE_LOCK_DIR names a
  // private folder of the user's own. Anything else in it is not taken.
  if (const char* own = std::getenv("VIVUVE_LOCK_DIR"); own != nullptr && *own != '\0') {
    struct stat st {};
    if (::lstat(own, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
        (st.st_mode & 0077) == 0) {
      return std::string(own) + "/" + name + ".lock";
    }
    std::fprintf(stderr, "vivuve: VIVUVE_LOCK_DIR is not a private folder of the user: %s\n", own);
  }
  const std::string dir = SingleInstanceLockDirectory(uid, "/run/user", HomeOf(uid), reason);
  return dir.empty() ? std::string() : dir + "/" + name + ".lock";
}

bool IsAnotherInstanceRunning(const std::string& name) {
  if (HeldLock().valid()) return false;
  std::string reason;
  const std::string path = SingleInstanceLockPath(name, reason);
  FoundLockPath() = path;
  if (path.empty()) {
    WarnUnguarded(reason);
    return false;
  }
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    WarnUnguarded(SystemReason(path, errno));
    return false;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return true;
    WarnUnguarded(SystemReason(path, errno));
    return false;
  }
  HeldLock() = std::move(fd);  // ours now: keep it until the process ends
  return false;
}

bool AcquireSingleInstance(const std::string& name) {
  if (!HeldLock().valid()) IsAnotherInstanceRunning(name);
  return HeldLock().valid();
}

namespace {

// The show-request socket of guard `name`: "<name>.show" beside its lock file, in the
// user's private folder. Empty when there is none, or its path is too long for a
// socket address.
std::string ShowRequestSocketPath(const std::string& name, sockaddr_un& address) {
  std::string lock = FoundLockPath();
  if (lock.empty()) {
    std::string reason;
    lock = SingleInstanceLockPath(name, reason);
  }
  const std::string suffix = ".lock";
  if (lock.size() <= suffix.size()) return {};
  const std::string path = lock.substr(0, lock.size() - suffix.size()) + ".show";
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return path;
}

}  // namespace

void AskRunningInstanceToShow(const std::string& name) {
  sockaddr_un address{};
  const std::string path = ShowRequestSocketPath(name, address);
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
      st.st_uid != ::geteuid()) {
    return;
  }
  // The connection is the request: nothing is written, nothing awaited. A running
  // instance that is too busy to take it (a full backlog) is not waited for.
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.valid()) {
    (void)::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
}

struct ShowRequests::State {
  UniqueFd listener;
  std::string path;
};

ShowRequests::ShowRequests(const std::string& name) : state_(std::make_unique<State>()) {
  // Only the instance that holds the guard listens: the socket beside the lock is then
  // its own, and one that is left there belongs to an instance that has ended.
  if (!HeldLock().valid()) return;
  sockaddr_un address{};
  const std::string path = ShowRequestSocketPath(name, address);
  if (path.empty()) return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && (!S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0)) {
    return;
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid() ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return;
  }
  // The folder is the user's alone already; the socket is closed to others as well.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 8) != 0) {
    ::unlink(path.c_str());
    return;
  }
  state_->listener = std::move(fd);
  state_->path = path;
}

ShowRequests::~ShowRequests() {
  // Still under the lock: no later instance can have put its own socket there yet.
  if (state_->listener.valid()) ::unlink(state_->path.c_str());
}

bool ShowRequests::Listening() const {
  return state_->listener.valid();
}

std::intptr_t ShowRequests::WaitHandle() const {
  return state_->listener.get();
}

bool ShowRequests::Take() {
  bool fromThisUser = false;
  for (int i = 0; i < kRequestsTakenAtOnce && state_->listener.valid(); ++i) {
    const UniqueFd peer(::accept4(state_->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // none left (EAGAIN), or none can be taken now
    }
    // Who connected, as the kernel saw it at the connection: only the user's own
    // processes may ask.
    ucred peerCredentials{};
    socklen_t size = sizeof peerCredentials;
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &peerCredentials, &size) == 0 &&
        size == sizeof peerCredentials && peerCredentials.uid == ::geteuid()) {
      fromThisUser = true;
    }
  }
  return fromThisUser;
}

}  // namespace vivuve
