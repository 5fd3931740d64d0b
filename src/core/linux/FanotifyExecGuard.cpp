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
#include <string_view>

#include "GuardProcessBackend.h"
#include "ProcStat.h"
#include "ProcessNames.h"

namespace vivuve {

namespace {

// Reads per turn of the event loop; what is left wakes the loop again.
constexpr int kMaxReadsPerTurn = 16;

constexpr std::array<std::string_view, 22> kPseudoFileSystems = {
    "proc",     "sysfs",     "cgroup",     "cgroup2",     "devpts",   "mqueue",
    "debugfs",  "tracefs",   "securityfs", "pstore",      "bpf",      "fusectl",
    "configfs", "autofs",    "hugetlbfs",  "binfmt_misc", "efivarfs", "rpc_pipefs",
    "nsfs",     "selinuxfs", "nfsd",       "pipefs",
};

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

// mountinfo writes blanks, tabs, newlines and backslashes of a path as \ooo.
std::string UnescapeMountPath(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() + 0 && field[i + 1] >= '0' &&
        field[i + 1] <= '3') {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      out.push_back(static_cast<char>(value));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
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

bool IsPseudoFileSystem(std::string_view type) {
  return std::find(kPseudoFileSystems.begin(), kPseudoFileSystems.end(), type) !=
         kPseudoFileSystems.end();
}

bool ProtectedHardlinksOn() {
  const std::string text = ReadWholeFile("/proc/sys/fs/protected_hardlinks");
  return !text.empty() && text[0] == '1';
}

int FanotifyExecGuard::Open() {
  if (fd_.valid()) return 0;
  procFd_.reset(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!procFd_.valid()) return errno;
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
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER"
    std::size_t pos = 0;
    std::string_view fields[5];
    bool ok = true;
    for (auto& field : fields) {
      const std::size_t space = line.find(' ', pos);
      if (space == std::string_view::npos) {
        ok = false;
        break;
      }
      field = line.substr(pos, space - pos);
      pos = space + 1;
    }
    const std::size_t dash = line.find(" - ", pos);
    if (!ok || dash == std::string_view::npos) continue;
    std::string_view type = line.substr(dash + 3);
    type = type.substr(0, type.find(' '));
    if (IsPseudoFileSystem(type)) continue;
    const std::string mountPoint = UnescapeMountPath(fields[4]);
    const int error = MarkFileSystemOf(mountPoint);
    // A mount point gone since the list was read, or hidden below another mount, is
    // left: the next change of the mount table is read again.
    if (error != 0 && error != ENOENT) {
      problems.push_back(mountPoint + " (" + std::string(type) + "): " + std::strerror(error));
    }
  }
}

void FanotifyExecGuard::DropIgnoreMarks() {
  if (!fd_.valid()) return;
  // Without FAN_MARK_MOUNT or FAN_MARK_FILESYSTEM the flush removes the inode marks of
  // the group, and the group sets inode marks only to ignore.
  ::fanotify_mark(fd_.get(), FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
  counts_.ignoreMarks = 0;
}

void FanotifyExecGuard::HandleEvents(const GuardPolicy& policy,
                                     std::vector<ExecRefusal>& refusals) {
  alignas(fanotify_event_metadata) char buffer[8192];
  char link[4096];
  char fdPath[40];
  for (int turn = 0; turn < kMaxReadsPerTurn; ++turn) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    answered_.clear();
    paths_.clear();
    ssize_t left = n;
    // First every permission event of the read is answered.
    for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
         FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (event->vers != FANOTIFY_METADATA_VERSION) continue;
      ++counts_.eventsRead;
      if (event->fd < 0) continue;  // the queue overflowed: no file comes with it
      if ((event->mask & FAN_OPEN_EXEC_PERM) == 0) {
        answered_.push_back(Answered{event->fd, true});
        paths_.emplace_back();
        continue;
      }
      std::snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", event->fd);
      const ssize_t length = ::readlink(fdPath, link, sizeof link);
      const std::string_view target = length > 0
                                          ? std::string_view(link, static_cast<std::size_t>(length))
                                          : std::string_view();
      const std::string_view name = FilePartOfExeLink(target);
      const std::optional<std::uint32_t> uid =
          ReadProcessRealUid(procFd_.get(), static_cast<std::uint32_t>(event->pid));
      // A file whose name cannot be read is allowed: the policy lists names only.
      const GuardVerdict verdict =
          name.empty() ? GuardVerdict::Allow : policy.Decide(name, uid.value_or(kUnknownExecUid));
      const bool allow = verdict == GuardVerdict::Allow;
      fanotify_response response{event->fd,
                                 allow ? std::uint32_t{FAN_ALLOW} : std::uint32_t{FAN_DENY}};
      while (::write(fd_.get(), &response, sizeof response) < 0 && errno == EINTR) {
      }
      answered_.push_back(Answered{event->fd, allow});
      if (allow) {
        ++counts_.allowed;
        // An ignore mark would let every user run the file: only a name no list holds
        // (root runs listed names too). A name listed later drops every mark first.
        if (policy.ListedForAnyone(name)) {
          paths_.emplace_back();
        } else {
          paths_.emplace_back(WithoutDeletedFileMark(target));
        }
      } else {
        ++counts_.refused;
        paths_.emplace_back();
        ExecRefusal refusal;
        refusal.path = std::string(target);
        refusal.name = std::string(name);
        refusal.pid = static_cast<std::uint32_t>(event->pid);
        refusal.uid = uid.value_or(kUnknownExecUid);
        refusal.uidKnown = uid.has_value();
        refusal.verdict = verdict;
        refusals.push_back(std::move(refusal));
      }
    }
    // Then the allowed files that may skip the question are marked, and every event's
    // descriptor closed.
    for (std::size_t i = 0; i < answered_.size(); ++i) {
      if (answered_[i].allowed && !paths_[i].empty()) MaybeIgnoreMark(answered_[i].fd, paths_[i]);
      ::close(answered_[i].fd);
    }
  }
}

// A file is ignore-marked only while nobody but root can give it another name: root
// owns it, it has one link (and ordinary users cannot add one), and its folder only
// root may change. Writing to it drops the mark (the kernel's default).
void FanotifyExecGuard::MaybeIgnoreMark(int eventFd, const std::string& path) {
  if (!ignoreMarksAllowed_ || path.empty() || path.front() != '/' ||
      path.ends_with(kDeletedFileMark)) {
    return;
  }
  struct stat file {};
  if (::fstat(eventFd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != 0 ||
      file.st_nlink != 1) {
    return;
  }
  struct statfs fileSystem {};
  if (::fstatfs(eventFd, &fileSystem) != 0 ||
      NamesChangeOutsideKernel(static_cast<long>(fileSystem.f_type))) {
    return;
  }
  // The folder is the one that holds this very file under this name: the path may come
  // from another mount namespace and name something else here.
  const std::size_t slash = path.rfind('/');
  const std::string folderPath = slash == 0 ? std::string("/") : path.substr(0, slash);
  UniqueFd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat folderStatus {};
  struct stat named {};
  if (!folder.valid() || ::fstat(folder.get(), &folderStatus) != 0 || folderStatus.st_uid != 0 ||
      (folderStatus.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
      ::fstatat(folder.get(), path.c_str() + slash + 1, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != file.st_dev || named.st_ino != file.st_ino) {
    return;
  }
  if (::fanotify_mark(fd_.get(), FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, FAN_OPEN_EXEC_PERM, eventFd,
                      nullptr) == 0) {
    ++counts_.ignoreMarks;
  }
}

}  // namespace vivuve
