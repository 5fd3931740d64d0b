// Start triggers on Linux: the kernel's process events connector where the program may
// open it (root or CAP_NET_ADMIN), else inotify watches on the folders that blacklisted
// programs start from.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "ProcStat.h"
#include "ProcessBackend.h"
#include "StartTriggers.h"
#include "UniqueFd.h"

namespace vivuve {

namespace {

// The kernel cuts the name it keeps for a process to this many bytes.
constexpr std::size_t kCommLength = 15;
// Folders learnt from running processes are kept up to this many; the oldest goes first.
constexpr std::size_t kMaxProcessFolders = 32;
// Process events handled in one go; the rest wait for the next turn of the event loop.
constexpr int kMaxEventsPerRead = 64;
// How long the connector may take to confirm that it listens.
constexpr std::chrono::milliseconds kListenAckWait(500);

constexpr std::uint32_t kFolderMask = IN_OPEN | IN_ONLYDIR | IN_MOVE_SELF | IN_DELETE_SELF;

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

void AddOnce(std::vector<std::string>& names, std::string_view name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

// The folder part of a path; empty when it has none.
std::string FolderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(slash == 0 ? std::string_view("/") : path.substr(0, slash));
}

std::string Canonical(const std::string& folder) {
  std::error_code error;
  auto path = std::filesystem::canonical(folder, error);
  if (error || !std::filesystem::is_directory(path, error)) return {};
  return path.string();
}

std::string ReadLink(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n <= 0) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

class LinuxStartTriggers : public StartTriggers {
 public:
  bool Start() override {
    if (fd_.valid()) return true;
    if (ActiveStartTriggerSeams().allowProcessEvents && OpenProcessEvents()) {
      source_ = StartTriggerSource::ProcessEvents;
      return true;
    }
    if (OpenFolderWatches()) {
      source_ = StartTriggerSource::FolderWatches;
      return true;
    }
    source_ = StartTriggerSource::None;
    return false;
  }

  void Stop() override {
    if (source_ == StartTriggerSource::ProcessEvents) SendListen(fd_.get(), PROC_CN_MCAST_IGNORE);
    fd_.reset();
    procFd_.reset();
    folderByWatch_.clear();
    watched_.clear();
    source_ = StartTriggerSource::None;
  }

  ~LinuxStartTriggers() override { Stop(); }

  StartTriggerSource Source() const override { return source_; }
  int Descriptor() const override { return fd_.get(); }

  void SetNames(const std::vector<std::string>& names) override {
    names_.clear();
    cutPrefixes_.clear();
    for (const auto& name : names) {
      names_.insert(name);
      if (name.size() > kCommLength) cutPrefixes_.insert(name.substr(0, kCommLength));
    }
  }

  void WatchFolderOf(const std::string& filePath) override {
    std::string folder = Canonical(FolderOf(filePath));
    if (folder.empty()) return;
    if (std::find(chosenFolders_.begin(), chosenFolders_.end(), folder) == chosenFolders_.end()) {
      chosenFolders_.push_back(folder);
    }
    if (source_ == StartTriggerSource::FolderWatches) AddWatch(folder);
  }

  void NoteListedProcess(std::uint32_t pid) override {
    if (source_ != StartTriggerSource::FolderWatches) return;  // the connector sees every start
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string exe = ReadLink(proc + "/exe");
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    AddProcessFolder(FolderOf(exe));
    // argv[0] when it is a path: the folder a wrapper or a loader was asked to run from.
    char cmdline[4096];
    const ssize_t n = ReadSmallFile(AT_FDCWD, (proc + "/cmdline").c_str(), cmdline, sizeof cmdline);
    if (n <= 0) return;
    std::string_view argv0(cmdline, static_cast<std::size_t>(n));
    argv0 = argv0.substr(0, argv0.find('\0'));
    if (argv0.find('/') == std::string_view::npos) return;
    if (argv0.front() == '/') {
      AddProcessFolder(FolderOf(argv0));
    } else {
      const std::string cwd = ReadLink(proc + "/cwd");
      if (!cwd.empty()) AddProcessFolder(FolderOf(cwd + "/" + std::string(argv0)));
    }
  }

  bool HandleEvents(std::vector<std::string>& passNeeded) override {
    if (source_ == StartTriggerSource::ProcessEvents) return ReadProcessEvents(passNeeded);
    if (source_ == StartTriggerSource::FolderWatches) return ReadFolderEvents(passNeeded);
    return true;
  }

  std::uint64_t EventsRead() const override { return events_; }

 private:
  // ------------------------------------------------------------ folder watches
  bool OpenFolderWatches() {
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

  void Unavailable(const char* why) {
    ReportStartTriggersUnavailableOnce(
        std::string("vivuve: cannot watch folders for program starts (inotify: ") + why +
        "); blacklisted programs are ended by the once-a-second watch alone");
  }

  bool AddWatch(const std::string& folder) {
    if (folder.empty() || !fd_.valid()) return false;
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

  void AddProcessFolder(const std::string& rawFolder) {
    if (rawFolder.empty()) return;
    const std::string folder = Canonical(rawFolder);
    if (folder.empty() || watched_.contains(folder)) return;
    if (std::find(processFolders_.begin(), processFolders_.end(), folder) !=
        processFolders_.end()) {
      return;  // known, but could not be watched
    }
    processFolders_.push_back(folder);
    if (processFolders_.size() > kMaxProcessFolders) {
      DropProcessFolder(processFolders_.front());
      processFolders_.pop_front();
    }
    AddWatch(folder);
  }

  void DropProcessFolder(const std::string& folder) {
    const auto kept = [&](const std::vector<std::string>& list) {
      return std::any_of(list.begin(), list.end(),
                         [&](const std::string& f) { return Canonical(f) == folder; });
    };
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

  void ForgetWatch(int wd) {
    const auto it = folderByWatch_.find(wd);
    if (it == folderByWatch_.end()) return;
    std::erase(processFolders_, it->second);
    watched_.erase(it->second);
    folderByWatch_.erase(it);
  }

  bool ReadFolderEvents(std::vector<std::string>& passNeeded) {
    alignas(inotify_event) char buffer[16384];
    bool complete = true;
    while (true) {
      const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return complete;
      for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += sizeof(inotify_event) + event->len;
        ++events_;
        if (event->mask & IN_Q_OVERFLOW) {
          complete = false;
        } else if (event->mask & IN_IGNORED) {
          ForgetWatch(event->wd);  // the folder is gone, or its file system was unmounted
        } else if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
          ::inotify_rm_watch(fd_.get(), event->wd);
          ForgetWatch(event->wd);
        } else if ((event->mask & IN_OPEN) && event->len > 0) {
          const std::string_view name(event->name, ::strnlen(event->name, event->len));
          if (names_.find(name) != names_.end()) AddOnce(passNeeded, name);
        }
      }
    }
  }

  // ------------------------------------------------------- process events connector
  static bool SendListen(int socketFd, proc_cn_mcast_op op) {
    alignas(nlmsghdr) char buffer[NLMSG_SPACE(sizeof(cn_msg) + sizeof(std::uint32_t))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(buffer);
    header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(std::uint32_t));
    header->nlmsg_type = NLMSG_DONE;
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->len = sizeof(std::uint32_t);
    const std::uint32_t value = op;
    std::memcpy(message->data, &value, sizeof value);
    return ::send(socketFd, buffer, header->nlmsg_len, 0) ==
           static_cast<ssize_t>(header->nlmsg_len);
  }

  // A socket filter that passes a connector message unless it is a process event the
  // triggers ignore. The event kind is the first word after the netlink and connector
  // headers; a filter loads words in network byte order.
  static void AttachEventFilter(int socketFd) {
    constexpr std::uint32_t kWhatOffset = NLMSG_LENGTH(0) + sizeof(cn_msg);
    const auto is = [](std::uint32_t what) { return htonl(what); };
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kWhatOffset),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, is(proc_event::PROC_EVENT_FORK), 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, is(proc_event::PROC_EVENT_EXIT), 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, is(proc_event::PROC_EVENT_UID), 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, is(proc_event::PROC_EVENT_GID), 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, is(proc_event::PROC_EVENT_SID), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),  // everything else, whole
        BPF_STMT(BPF_RET | BPF_K, 0),            // dropped
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    ::setsockopt(socketFd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
  }

  // Without the right to listen, bind() or the kernel's answer to the listen request
  // says so; then the folder watches are used, without a word.
  bool OpenProcessEvents() {
    UniqueFd fd(::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR));
    if (!fd.valid()) return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return false;
    }
    // Room for a burst of starts; past it the kernel says ENOBUFS and every name is tried.
    const int size = 4 << 20;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    // Only execs and name changes wake the program: the kernel drops every other event
    // (forks and exits are most of them) before it is queued. Without the filter all
    // events arrive and the others are skipped here.
    AttachEventFilter(fd.get());
    if (!SendListen(fd.get(), PROC_CN_MCAST_LISTEN)) return false;
    UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFd.valid()) return false;

    const auto deadline = std::chrono::steady_clock::now() + kListenAckWait;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd wait{fd.get(), POLLIN, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      std::optional<bool> acknowledged;
      ReadConnector(fd.get(), [&](const proc_event& event) {
        if (event.what == proc_event::PROC_EVENT_NONE) acknowledged = event.event_data.ack.err == 0;
      });
      if (acknowledged) {
        if (!*acknowledged) {
          SendListen(fd.get(), PROC_CN_MCAST_IGNORE);
          return false;
        }
        fd_ = std::move(fd);
        procFd_ = std::move(procFd);
        return true;
      }
    }
  }

  // Reads the pending messages, at most `maxMessages` of them; false when messages were
  // lost.
  template <typename Handle>
  static bool ReadConnector(int socketFd, Handle&& handle, int maxMessages = INT_MAX) {
    alignas(nlmsghdr) char buffer[8192];
    bool complete = true;
    for (int read = 0; read < maxMessages; ++read) {
      const ssize_t n = ::recv(socketFd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOBUFS) {
          complete = false;
          continue;
        }
        return complete;
      }
      if (n == 0) return complete;
      int left = static_cast<int>(n);
      for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
           header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_NOOP) continue;
        if (NLMSG_PAYLOAD(header, 0) < sizeof(cn_msg)) continue;
        const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
        if (message->id.idx != CN_IDX_PROC || message->id.val != CN_VAL_PROC) continue;
        const std::size_t available =
            std::min<std::size_t>(message->len, NLMSG_PAYLOAD(header, 0) - sizeof(cn_msg));
        proc_event event{};
        std::memcpy(&event, message->data, std::min(available, sizeof event));
        handle(static_cast<const proc_event&>(event));
      }
    }
    return complete;
  }

  bool ReadProcessEvents(std::vector<std::string>& passNeeded) {
    toEnd_.clear();
    // A burst of starts is taken in parts: the rest stays queued and wakes the program
    // again, so its window is not held up for the whole burst.
    const bool complete = ReadConnector(
        fd_.get(),
        [&](const proc_event& event) {
          ++events_;
          if (names_.empty()) return;
          if (event.what == proc_event::PROC_EVENT_EXEC) {
            CheckProcess(event.event_data.exec.process_tgid);
          } else if (event.what == proc_event::PROC_EVENT_COMM &&
                     event.event_data.comm.process_pid == event.event_data.comm.process_tgid) {
            // Only the main thread's name is the process's name.
            CheckProcess(event.event_data.comm.process_tgid);
          }
        },
        kMaxEventsPerRead);
    if (toEnd_.empty()) return complete;
    // All that started are signalled together, and not waited for: no snapshot follows
    // here that could list them again, and a burst of starts must not hold up the
    // program's window for the end of each.
    std::vector<const SnapshotEntry*> entries;
    entries.reserve(toEnd_.size());
    for (const SnapshotEntry& entry : toEnd_) entries.push_back(&entry);
    const std::vector<bool> ended =
        ActiveProcessBackend().TerminateProcesses(entries, std::chrono::milliseconds(0));
    for (std::size_t i = 0; i < toEnd_.size(); ++i) {
      if (i < ended.size() && ended[i]) continue;
      const SnapshotEntry& entry = toEnd_[i];
      AddOnce(passNeeded, entry.fileName.empty() ? entry.info.ExeName : entry.fileName);
    }
    toEnd_.clear();
    return complete;
  }

  // One read of the process's stat: its name and its start time, the identity the
  // termination checks, come from the same read. A listed process is kept in toEnd_.
  void CheckProcess(int pid) {
    if (pid <= 0) return;
    char path[32];
    std::snprintf(path, sizeof path, "%d/stat", pid);
    const ssize_t n = ReadSmallFile(procFd_.get(), path, statBuffer_, sizeof statBuffer_ - 1);
    if (n <= 0) return;
    ProcStat stat;
    if (!ParseProcStat(std::string_view(statBuffer_, static_cast<std::size_t>(n)), stat) ||
        IsDeadState(stat.state) || (stat.flags & kProcessFlagKernelThread) != 0) {
      return;
    }
    std::string name(stat.comm);
    std::string fileName;
    if (!names_.contains(name) && !CompleteCutName(pid, name)) {
      // The name of the executable file counts too: a process cannot show its way out.
      std::snprintf(path, sizeof path, "%d/exe", pid);
      char target[4096];
      const ssize_t m = ::readlinkat(procFd_.get(), path, target, sizeof target);
      if (m <= 0) return;
      std::string_view file(target, static_cast<std::size_t>(m));
      constexpr std::string_view kDeleted = " (deleted)";
      if (file.ends_with(kDeleted)) file.remove_suffix(kDeleted.size());
      file.remove_prefix(file.rfind('/') + 1);
      if (!names_.contains(file)) return;
      fileName.assign(file);
    }
    SnapshotEntry entry;
    entry.info.Size = kSnapshotEntrySize;
    entry.info.ProcessID = static_cast<std::uint32_t>(pid);
    entry.info.ParentProcessID = stat.ppid;
    entry.info.ThreadCount = stat.numThreads;
    entry.info.ExeName = name;
    entry.fileName = fileName;
    entry.startTime = stat.startTime;
    toEnd_.push_back(std::move(entry));
  }

  // A name the kernel cut at 15 bytes, made whole from the basename of argv[0] when that
  // is a listed name beginning with it. True when `name` is then listed.
  bool CompleteCutName(int pid, std::string& name) {
    if (name.size() != kCommLength || !cutPrefixes_.contains(name)) return false;
    char path[32];
    std::snprintf(path, sizeof path, "%d/cmdline", pid);
    const ssize_t m = ReadSmallFile(procFd_.get(), path, cmdlineBuffer_, sizeof cmdlineBuffer_);
    if (m <= 0) return false;
    std::string_view argv0(cmdlineBuffer_, static_cast<std::size_t>(m));
    argv0 = argv0.substr(0, argv0.find('\0'));
    if (const auto slash = argv0.rfind('/'); slash != std::string_view::npos) {
      argv0.remove_prefix(slash + 1);
    }
    if (!argv0.starts_with(name) || !names_.contains(argv0)) return false;
    name.assign(argv0);
    return true;
  }

  StartTriggerSource source_ = StartTriggerSource::None;
  UniqueFd fd_;
  UniqueFd procFd_;
  NameSet names_;
  NameSet cutPrefixes_;  // the first 15 bytes of the names longer than that
  std::uint64_t events_ = 0;

  std::vector<std::string> pathFolders_;    // the folders of PATH
  std::vector<std::string> chosenFolders_;  // folders of files the user added
  std::deque<std::string> processFolders_;  // folders listed processes were started from
  std::unordered_map<int, std::string> folderByWatch_;
  std::unordered_set<std::string> watched_;

  std::vector<SnapshotEntry> toEnd_;  // listed processes seen starting in one read
  char statBuffer_[1024];
  char cmdlineBuffer_[4096];
};

}  // namespace

std::unique_ptr<StartTriggers> CreateStartTriggers() {
  return std::make_unique<LinuxStartTriggers>();
}

}  // namespace vivuve
