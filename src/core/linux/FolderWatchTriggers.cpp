// Folder watches: one inotify descriptor on the folders of PATH, of the files the user
// added, and of the programs of listed processes seen running.
#include "FolderWatchTriggers.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include "ProcPaths.h"
#include "ProcStat.h"
#include "ProcessNames.h"
#include "StartTriggers.h"

namespace vivuve {

namespace {

// Folders learnt from running processes are kept up to this many; the oldest goes first.
constexpr std::size_t kMaxProcessFolders = 32;

// IN_OPEN on a folder reports each open of a file in it, with the file's name; IN_ONLYDIR makes
// the watch fail on anything but a folder, and the two self events say the folder itself was moved
// or deleted.
constexpr std::uint32_t kFolderMask = IN_OPEN | IN_ONLYDIR | IN_MOVE_SELF | IN_DELETE_SELF;

// Events Sift keeps whatever they name.
constexpr std::uint32_t kAlwaysKept = IN_Q_OVERFLOW | IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF;

// Past this many bytes of kept events, more are dropped and counted as lost, as the
// kernel does with a full queue.
constexpr std::size_t kMaxKeptBytes = 1 << 20;

// The folder part of a path; empty when it has none.
std::string FolderOf(std::string_view path) {
  // "/usr/bin/app" gives "/usr/bin", "/app" gives "/", and a bare "app" gives the empty string.
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(slash == 0 ? std::string_view("/") : path.substr(0, slash));
}

// Resolves links and dots so that one folder reached by two spellings is watched once; empty when
// it cannot be resolved or is no folder, and AddWatch skips an empty name.
std::string Canonical(const std::string& folder) {
  std::error_code error;
  auto path = std::filesystem::canonical(folder, error);
  if (error || !std::filesystem::is_directory(path, error)) return {};
  return path.string();
}

}  // namespace

// Calling it again while open changes nothing; otherwise PATH is read anew, and the chosen and
// process folders kept across a Close are watched again.
bool FolderWatchTriggers::Open() {
  if (fd_.valid()) return true;
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) {
    Unavailable(std::strerror(errno));
    return false;
  }
  fd_ = std::move(fd);
  pathFolders_.clear();
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::string_view item = rest.substr(0, colon);
      // Only absolute PATH items are kept; empty and relative ones are skipped.
      if (!item.empty() && item.front() == '/') pathFolders_.emplace_back(item);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const auto* list : {&pathFolders_, &chosenFolders_}) {
    for (const auto& folder : *list) AddWatch(Canonical(folder));
  }
  for (const auto& folder : processFolders_) AddWatch(folder);
  return true;
}

// Closing the descriptor ends all its watches; the folder lists stay, so the next Open watches the
// same folders again.
void FolderWatchTriggers::Close() {
  fd_.reset();
  folderByWatch_.clear();
  watched_.clear();
}

// Taken under siftLock_, as Sift reads names_ under that lock.
void FolderWatchTriggers::SetNames(const std::vector<std::string>& names) {
  const std::lock_guard lock(siftLock_);
  names_.clear();
  names_.insert(names.begin(), names.end());
}

void FolderWatchTriggers::Unavailable(const char* why) {
  ReportStartTriggersUnavailableOnce(
      std::string("vivuve: cannot watch folders for program starts (inotify: ") + why +
      "); blacklisted programs are ended by the once-a-second watch alone");
}

bool FolderWatchTriggers::AddWatch(const std::string& folder) {
  if (folder.empty() || !fd_.valid()) return false;
  // Already watched counts as success, so repeated calls for one folder add a single watch.
  if (watched_.contains(folder)) return true;
  const auto& seam = ActiveStartTriggerSeams().addWatch;
  const int wd = seam ? seam(fd_.get(), folder.c_str(), kFolderMask)
                      : ::inotify_add_watch(fd_.get(), folder.c_str(), kFolderMask);
  if (wd < 0) {
    // A folder that is gone or closed to this user is simply not watched; running out
    // of watches is said once.
    if (errno == ENOSPC || errno == ENOMEM) Unavailable(std::strerror(errno));
    return false;
  }
  folderByWatch_[wd] = folder;
  watched_.insert(folder);
  return true;
}

void FolderWatchTriggers::WatchFolderOf(const std::string& filePath) {
  // The folder is remembered even when its watch fails, so each later Open tries it again.
  std::string folder = Canonical(FolderOf(filePath));
  if (folder.empty()) return;
  if (std::find(chosenFolders_.begin(), chosenFolders_.end(), folder) == chosenFolders_.end()) {
    chosenFolders_.push_back(folder);
  }
  AddWatch(folder);
}

// Learns up to two folders from a running listed process: its executable's, and argv[0]'s when
// that is a path; nothing while the descriptor is closed.
void FolderWatchTriggers::NoteListedProcess(std::uint32_t pid) {
  if (!fd_.valid()) return;
  const std::string proc = "/proc/" + std::to_string(pid);
  // A program run from a memfd lies in no folder.
  if (const std::string exe = ReadLinkTarget(AT_FDCWD, (proc + "/exe").c_str());
      !IsMemfdLink(exe)) {
    AddProcessFolder(FolderOf(WithoutDeletedFileMark(exe)));
  }
  // argv[0] when it is a path: the folder a wrapper or a loader was asked to run from.
  char cmdline[4096];
  const ssize_t n = ReadSmallFile(AT_FDCWD, (proc + "/cmdline").c_str(), cmdline, sizeof cmdline);
  if (n <= 0) return;
  std::string_view argv0(cmdline, static_cast<std::size_t>(n));
  argv0 = argv0.substr(0, argv0.find('\0'));
  // A bare name such as "app" carries no folder.
  if (argv0.find('/') == std::string_view::npos) return;
  if (argv0.front() == '/') {
    AddProcessFolder(FolderOf(argv0));
  } else {
    const std::string cwd = ReadLinkTarget(AT_FDCWD, (proc + "/cwd").c_str());
    if (!cwd.empty()) AddProcessFolder(FolderOf(cwd + "/" + std::string(argv0)));
  }
}

void FolderWatchTriggers::AddProcessFolder(const std::string& rawFolder) {
  if (rawFolder.empty()) return;
  const std::string folder = Canonical(rawFolder);
  // A folder already watched, for PATH, a chosen file or another process, is not added to the
  // process list.
  if (folder.empty() || watched_.contains(folder)) return;
  if (std::find(processFolders_.begin(), processFolders_.end(), folder) != processFolders_.end()) {
    return;  // known, but could not be watched
  }
  processFolders_.push_back(folder);
  // First in, first out: the 33rd folder pushes out the oldest, whose watch goes unless PATH or a
  // chosen file needs it.
  if (processFolders_.size() > kMaxProcessFolders) {
    DropProcessFolder(processFolders_.front());
    processFolders_.pop_front();
  }
  AddWatch(folder);
}

void FolderWatchTriggers::DropProcessFolder(const std::string& folder) {
  const auto kept = [&](const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& f) { return Canonical(f) == folder; });
  };
  // PATH items are stored as given, so each is resolved before comparing.
  if (kept(pathFolders_) || kept(chosenFolders_)) return;
  for (auto it = folderByWatch_.begin(); it != folderByWatch_.end(); ++it) {
    if (it->second == folder) {
      ::inotify_rm_watch(fd_.get(), it->first);
      watched_.erase(folder);
      folderByWatch_.erase(it);
      return;
    }
  }
}

// Also drops the folder from the process list, so a later process run from it can have it watched
// again.
void FolderWatchTriggers::ForgetWatch(int wd) {
  const auto it = folderByWatch_.find(wd);
  if (it == folderByWatch_.end()) return;
  std::erase(processFolders_, it->second);
  watched_.erase(it->second);
  folderByWatch_.erase(it);
}

// Reads until the nonblocking descriptor has nothing more; false when the kernel's queue
// overflowed, so opens may be missing.
bool FolderWatchTriggers::HandleEvents(std::vector<std::string>& passNeeded) {
  alignas(inotify_event) char buffer[16384];
  bool complete = true;
  while (true) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return complete;
    // Each record is a header followed by len name bytes; a partial header at the end stops the
    // walk.
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += sizeof(inotify_event) + event->len;
      events_.fetch_add(1, std::memory_order_relaxed);
      HandleEvent(*event, event->name, complete, passNeeded);
    }
  }
}

// Reads the queue and, under siftLock_, copies only the events HandleSifted needs into kept_, raw
// as read; true when anything was kept.
bool FolderWatchTriggers::Sift() {
  alignas(inotify_event) char buffer[16384];
  bool kept = false;
  while (true) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kept;
    const std::lock_guard lock(siftLock_);
    for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::size_t size = sizeof(inotify_event) + event->len;
      events_.fetch_add(1, std::memory_order_relaxed);
      // The name is looked at where it lies: an unlisted open costs no copy.
      const bool keep =
          (event->mask & kAlwaysKept) != 0 ||
          ((event->mask & IN_OPEN) != 0 && event->len > 0 &&
           names_.contains(std::string_view(event->name, ::strnlen(event->name, event->len))));
      if (keep) {
        // Past the cap keptLost_ is set, which HandleSifted reports as incomplete, as with a
        // kernel overflow.
        if (kept_.size() + size <= kMaxKeptBytes) {
          kept_.insert(kept_.end(), buffer + at, buffer + at + size);
        } else {
          keptLost_ = true;
        }
        kept = true;
      }
      at += size;
    }
  }
}

bool FolderWatchTriggers::HandleSifted(std::vector<std::string>& passNeeded) {
  bool complete = true;
  {
    const std::lock_guard lock(siftLock_);
    // Swapping kept_ out under the lock lets Sift go on filling it while these events are handled
    // outside the lock; handling_ was cleared after the previous round.
    handling_.swap(kept_);
    kept_.clear();
    complete = !std::exchange(keptLost_, false);
  }
  for (std::size_t at = 0; at + sizeof(inotify_event) <= handling_.size();) {
    inotify_event event;
    // Copied out because a record's place in the byte vector need not be aligned for
    // inotify_event.
    std::memcpy(&event, handling_.data() + at, sizeof event);
    HandleEvent(event, handling_.data() + at + sizeof event, complete, passNeeded);
    at += sizeof event + event.len;
  }
  handling_.clear();
  return complete;
}

void FolderWatchTriggers::HandleEvent(const inotify_event& event, const char* name, bool& complete,
                                      std::vector<std::string>& passNeeded) {
  if (event.mask & IN_Q_OVERFLOW) {
    complete = false;
  } else if (event.mask & IN_IGNORED) {
    ForgetWatch(event.wd);  // the folder is gone, or its file system was unmounted
  } else if (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
    ::inotify_rm_watch(fd_.get(), event.wd);
    // The watch is removed at once; the IN_IGNORED the kernel then queues for it finds nothing in
    // ForgetWatch.
    ForgetWatch(event.wd);
  } else if ((event.mask & IN_OPEN) && event.len > 0) {
    // The name is padded with NUL bytes up to len, so strnlen finds its end.
    const std::string_view file(name, ::strnlen(name, event.len));
    // Each listed name is added once to passNeeded, however many opens report it.
    if (names_.find(file) != names_.end() &&
        std::find(passNeeded.begin(), passNeeded.end(), file) == passNeeded.end()) {
      passNeeded.emplace_back(file);
    }
  }
}

}  // namespace vivuve
