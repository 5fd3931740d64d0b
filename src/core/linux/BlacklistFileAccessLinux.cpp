// The blacklist file on Linux: symbolic links followed and files read only when the user
// or the superuser made them, a size limit, and the replacement through a temporary file that
// takes the old file's owner and mode before it is renamed over it.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "BlacklistFileAccess.h"
#include "FileReadingLinux.h"
#include "TemporaryFiles.h"
#include "UniqueFd.h"

namespace vivuve {

namespace {

constexpr int kMaxLinks = 8;

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool TrustedOwner(uid_t owner) {
  return owner == ::geteuid() || owner == 0;
}

// Follows the symbolic links standing in the last place of `path` while each belongs to
// the user or to the superuser, and leaves `path` at the first name that is not a link
// or does not exist. Each link is read through a handle on that link itself, so a link
// put in its place after the owner was checked is never read.
bool ResolveTrustedLinks(std::string& path, std::string& reason) {
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    const UniqueFd link(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!link.valid()) {
      if (errno == ENOENT) return true;
      reason = SystemReason(errno);
      return false;
    }
    struct stat st {};
    if (::fstat(link.get(), &st) != 0) {
      reason = SystemReason(errno);
      return false;
    }
    if (!S_ISLNK(st.st_mode)) return true;
    if (!TrustedOwner(st.st_uid)) {
      reason = kForeignLinkReason;
      return false;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(link.get(), "", target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
      reason = SystemReason(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    target.resize(static_cast<std::size_t>(n));
    path = target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
  }
  reason = SystemReason(ELOOP);
  return false;
}

// Whether the user may write `path`, which `st` describes. The superuser passes the
// kernel's own check whatever the bits say, so for it a file or folder with no write bit
// at all counts as read-only too. A read-only file system answers with its own reason.
bool MayWrite(const std::string& path, const struct stat& st, std::string& reason) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    reason = SystemReason(errno);
    return false;
  }
  if (::geteuid() == 0 && (st.st_mode & 0222) == 0) {
    reason = SystemReason(EACCES);
    return false;
  }
  return true;
}

// Unlinks the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Creates a new file of a fresh temporary name in `dir`; false with errno set.
  bool Create(const std::string& dir, const std::string& fileName) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string path = dir + "/" + NewTemporaryNameOf(fileName);
      fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (fd_.valid()) {
        path_ = path;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  void Close() { fd_.reset(); }
  void Kept() { path_.clear(); }

 private:
  UniqueFd fd_;
  std::string path_;
};

// Opens the file at `real` (links already resolved) as a read would take it, and reads it;
// `content` stays empty when there is no file. `held` keeps it open.
FileOutcome ReadInPlace(const std::string& real, UniqueFd& held,
                        std::optional<std::string>& content) {
  content.reset();
  held.reset(::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!held.valid()) {
    if (errno == ENOENT) return {};
    return {FileStatus::CannotOpen, SystemReason(errno)};
  }
  struct stat st {};
  if (::fstat(held.get(), &st) != 0) return {FileStatus::CannotOpen, SystemReason(errno)};
  if (!S_ISREG(st.st_mode)) return {FileStatus::CannotOpen, kNotRegularReason};
  if (!TrustedOwner(st.st_uid)) return {FileStatus::CannotOpen, kForeignFileReason};
  std::string bytes;
  if (FileOutcome read = ReadWholeFile(held.get(), kMaxBlacklistFileBytes, bytes); !read.ok())
    return read;
  content = std::move(bytes);
  return {};
}

// Renames `from` to `to` only when `to` does not exist; false with errno EEXIST when it
// does. File systems without that kind of rename get a plain one.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// `expected`: when given, the rename happens only while the file holds it (see
// ReplaceBlacklistFileIf).
GuardedReplaceOutcome Replace(const std::string& path, std::string_view bytes,
                              const std::optional<std::string>* expected);

}  // namespace

struct ReplacedFile::State {
  UniqueFd fd;
};

ReplacedFile::ReplacedFile() = default;
ReplacedFile::ReplacedFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReplacedFile::ReplacedFile(ReplacedFile&&) noexcept = default;
ReplacedFile& ReplacedFile::operator=(ReplacedFile&&) noexcept = default;
ReplacedFile::~ReplacedFile() = default;

std::optional<std::string> ReplacedFile::Read() const {
  if (!state_ || !state_->fd.valid()) return std::nullopt;
  std::string bytes;
  if (!ReadWholeFile(state_->fd.get(), kMaxBlacklistFileBytes, bytes).ok()) return std::nullopt;
  return bytes;
}

FileStamp StampBlacklistFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modifiedNs =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.changedNs =
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return stamp;
}

FileOutcome ReadBlacklistFile(const std::string& path, std::string& bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {FileStatus::NotFound, {}};
    return {FileStatus::CannotOpen, SystemReason(errno)};
  }
  if (S_ISDIR(st.st_mode)) return {FileStatus::NotFound, {}};

  std::string real = path;
  std::string reason;
  if (!ResolveTrustedLinks(real, reason)) return {FileStatus::CannotOpen, reason};
  // A pipe or device would block the program or never end: only plain files are read.
  if (::lstat(real.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return {FileStatus::CannotOpen, kNotRegularReason};
  }
  const UniqueFd fd(
      ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return {FileStatus::CannotOpen, SystemReason(errno)};
  if (::fstat(fd.get(), &st) != 0) return {FileStatus::CannotOpen, SystemReason(errno)};
  if (!S_ISREG(st.st_mode)) return {FileStatus::CannotOpen, kNotRegularReason};
  // In a folder others may write (a shared or sticky one), anyone may have put the file
  // there: only the user's own list, or one the superuser made, says what to end.
  if (!TrustedOwner(st.st_uid)) return {FileStatus::CannotOpen, kForeignFileReason};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxBlacklistFileBytes) {
    return {FileStatus::CannotOpen, TooLargeReason()};
  }

  return ReadWholeFile(fd.get(), kMaxBlacklistFileBytes, bytes);
}

FileOutcome ReplaceBlacklistFile(const std::string& path, std::string_view bytes) {
  return Replace(path, bytes, nullptr).outcome;
}

GuardedReplaceOutcome ReplaceBlacklistFileIf(const std::string& path, std::string_view bytes,
                                             const std::optional<std::string>& expected) {
  return Replace(path, bytes, &expected);
}

namespace {

GuardedReplaceOutcome Replace(const std::string& path, std::string_view bytes,
                              const std::optional<std::string>* expected) {
  GuardedReplaceOutcome result;
  const auto fail = [&result](FileStatus status, std::string reason) {
    result.outcome = {status, std::move(reason)};
    return std::move(result);
  };
  std::string real = path;
  std::string reason;
  if (!ResolveTrustedLinks(real, reason)) return fail(FileStatus::CannotCreate, reason);
  const std::string dir = DirectoryOf(real);
  const std::string fileName = BaseNameOf(real);

  struct stat old {};
  const bool exists = ::lstat(real.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return fail(FileStatus::CannotCreate, SystemReason(errno));
  if (exists) {
    if (S_ISDIR(old.st_mode)) return fail(FileStatus::CannotCreate, SystemReason(EISDIR));
    if (!S_ISREG(old.st_mode)) return fail(FileStatus::CannotCreate, kNotRegularReason);
    if (!MayWrite(real, old, reason)) return fail(FileStatus::CannotCreate, reason);
  }
  struct stat folder {};
  if (::stat(dir.c_str(), &folder) != 0) return fail(FileStatus::CannotCreate, SystemReason(errno));
  if (!MayWrite(dir, folder, reason)) return fail(FileStatus::CannotCreate, reason);

  // Temporary files of earlier saves that were ended before their rename.
  if (const UniqueFd folderFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      folderFd.valid()) {
    RemoveStaleTemporaries(folderFd.get(), fileName);
  }

  TemporaryFile temp;
  if (!temp.Create(dir, fileName)) return fail(FileStatus::CannotCreate, SystemReason(errno));
  if (exists) {
    // The file stays its owner's, also when the superuser saves it. Where the user may
    // not give the file away, it keeps at least the group if the user may set that.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(temp.fd(), old.st_uid, old.st_gid) != 0 &&
        ::fchown(temp.fd(), static_cast<uid_t>(-1), old.st_gid) != 0) {
      // The user's own group then: the content is what matters.
    }
    if (::fchmod(temp.fd(), old.st_mode & 07777) != 0) {
      return fail(FileStatus::CannotCreate, SystemReason(errno));
    }
  }
  if (!WriteAll(temp.fd(), bytes) || ::fsync(temp.fd()) != 0) {
    return fail(FileStatus::WriteError, {});
  }
  temp.Close();

  bool renamed = false;
  if (expected != nullptr) {
    // Compare, then rename at once: the slow part (writing and flushing) is behind us, so
    // the time in which a writer can still change the old file is as short as it gets.
    // The old file stays open, so that what reaches it after all can still be read.
    UniqueFd held;
    std::optional<std::string> now;
    if (FileOutcome read = ReadInPlace(real, held, now); !read.ok()) {
      return fail(FileStatus::CannotOpen, read.reason);
    }
    if (now != *expected) {
      result.changed = true;
      return result;
    }
    if (!now) {
      // There was no file: one that appears now is not replaced unseen.
      if (!RenameNoReplace(temp.path(), real)) {
        if (errno != EEXIST) return fail(FileStatus::CannotCreate, SystemReason(errno));
        result.changed = true;
        return result;
      }
      renamed = true;
    } else {
      auto state = std::make_unique<ReplacedFile::State>();
      state->fd = std::move(held);
      result.replaced = ReplacedFile(std::move(state));
    }
  }
  if (!renamed && ::rename(temp.path().c_str(), real.c_str()) != 0) {
    result.replaced = ReplacedFile();
    return fail(FileStatus::CannotCreate, SystemReason(errno));
  }
  temp.Kept();
  // The rename itself reaches the disk with the folder.
  const UniqueFd folderFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.valid() && ::fsync(folderFd.get()) != 0) {
    // The new content is in place; only its durability across a crash is in doubt.
  }
  return result;
}

}  // namespace

}  // namespace vivuve
