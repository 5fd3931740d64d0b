// fanotify permission events for execs: the group, its file system marks, the answers
// and the inode ignore marks that keep a trusted program from asking again.
#include "FanotifyExecGuard.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "GuardMarkRules.h"
#include "ProcessNames.h"

namespace vivuve {

namespace {

// File systems whose names a server outside the kernel may change (FUSE, network file
// systems): a file there is never ignore-marked, whoever seems to own it.
bool NamesChangeOutsideKernel(long type) {
  constexpr long kFuse = 0x65735546;
  constexpr long kNfs = 0x6969;
  constexpr long kSmb2 = static_cast<long>(0xFE534D42u);
  constexpr long kCifs = static_cast<long>(0xFF534D42u);
  constexpr long kNineP = 0x01021997;
  constexpr long kCeph = 0x00c36400;
  constexpr long kAfs = 0x6B414653;
  return type == kFuse || type == kNfs || type == kSmb2 || type == kCifs || type == kNineP ||
         type == kCeph || type == kAfs;
}

std::string ReadWholeFile(const char* path) {
  std::string text;
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return text;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

bool ProtectedHardlinksOn() {
  const std::string text = ReadWholeFile("/proc/sys/fs/protected_hardlinks");
  return !text.empty() && text[0] == '1';
}

int FanotifyExecGuard::Open() {
  if (fd_.valid()) return 0;
  // No queue or mark limit where this process may lift them: a lost permission event
  // would leave its exec waiting.
  const unsigned int base = FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK;
  const unsigned int eventFlags = O_RDONLY | O_LARGEFILE | O_CLOEXEC;
  int fd = ::fanotify_init(base | FAN_UNLIMITED_QUEUE | FAN_UNLIMITED_MARKS, eventFlags);
  if (fd < 0 && errno == EPERM) fd = ::fanotify_init(base, eventFlags);
  if (fd < 0) return errno;
  fd_.reset(fd);
  return 0;
}

int FanotifyExecGuard::MarkFileSystemOf(const std::string& path) {
  if (::fanotify_mark(fd_.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_EXEC_PERM, AT_FDCWD,
                      path.c_str()) != 0) {
    return errno;
  }
  return 0;
}

void FanotifyExecGuard::MarkMountedFileSystems(std::vector<std::string>& problems) {
  const std::string text = ReadWholeFile("/proc/self/mountinfo");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::optional<MountInfoEntry> mount =
        ParseMountInfoLine(std::string_view(text.data() + start, end - start));
    start = end + 1;
    if (!mount) continue;
    switch (ChooseMountMarking(mount->type)) {
      case MountMarking::PseudoFileSystem:
        continue;
      case MountMarking::ServedByUserProcess:
        problems.push_back(mount->mountPoint + " (" + mount->type +
                           "): served by a user-space process, left to the kill passes");
        continue;
      case MountMarking::Mark:
        break;
    }
    const int error = MarkFileSystemOf(mount->mountPoint);
    // A mount point gone since the list was read, or hidden below another mount, is
    // left: the next change of the mount table is read again.
    if (error != 0 && error != ENOENT) {
      problems.push_back(mount->mountPoint + " (" + mount->type + "): " + std::strerror(error));
    }
  }
}

void FanotifyExecGuard::DropIgnoreMarks() {
  if (!fd_.valid()) return;
  // Without FAN_MARK_MOUNT or FAN_MARK_FILESYSTEM the flush removes the inode marks of
  // the group, and the group sets inode marks only to ignore.
  ::fanotify_mark(fd_.get(), FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
  ignoreMarks_ = 0;
}

// The folder looked at is the one that holds this very file under this name: the path
// may come from another mount namespace and name something else here.
void FanotifyExecGuard::MaybeIgnoreMark(int eventFd, const std::string& path) {
  if (!ignoreMarksAllowed_ || !fd_.valid()) return;
  IgnoreMarkFacts facts;
  facts.pathAbsolute = !path.empty() && path.front() == '/';
  facts.pathDeleted = path.ends_with(kDeletedFileMark);
  struct stat file {};
  struct statfs fileSystem {};
  if (!facts.pathAbsolute || facts.pathDeleted || ::fstat(eventFd, &file) != 0 ||
      ::fstatfs(eventFd, &fileSystem) != 0) {
    return;
  }
  facts.regularFile = S_ISREG(file.st_mode);
  facts.ownerUid = file.st_uid;
  facts.mode = file.st_mode;
  facts.links = file.st_nlink;
  facts.namesChangeOutsideKernel = NamesChangeOutsideKernel(static_cast<long>(fileSystem.f_type));
  const std::size_t slash = path.rfind('/');
  const std::string folderPath = slash == 0 ? std::string("/") : path.substr(0, slash);
  UniqueFd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat folderStatus {};
  struct stat named {};
  facts.folderFound = folder.valid() && ::fstat(folder.get(), &folderStatus) == 0;
  if (facts.folderFound) {
    facts.folderOwnerUid = folderStatus.st_uid;
    facts.folderMode = folderStatus.st_mode;
    facts.folderHoldsTheFile =
        ::fstatat(folder.get(), path.c_str() + slash + 1, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == file.st_dev && named.st_ino == file.st_ino;
  }
  if (!MayIgnoreMark(facts)) return;
  if (::fanotify_mark(fd_.get(), FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, FAN_OPEN_EXEC_PERM, eventFd,
                      nullptr) == 0) {
    ++ignoreMarks_;
  }
}

}  // namespace vivuve
