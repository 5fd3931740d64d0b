// The Linux process backend: the /proc walk, identity-checked termination, systemd stop.
#include "ProcessBackendLinux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "NameRules.h"
#include "ProcStat.h"
#include "ProcessSignal.h"
#include "SystemdServiceStop.h"
#include "UniqueFd.h"

namespace vivuve {

namespace {

// The kernel cuts the name it keeps for a process to this many bytes.
constexpr std::size_t kCommLength = 15;

// How long a termination waits for the killed process to be gone.
constexpr std::chrono::milliseconds kExitWait(200);

// At most this many pidfds are held while many processes are waited for together.
constexpr std::size_t kMaxAwaitedEnds = 256;

// Writes "PID/leaf" into `out` (a buffer of at least 32 bytes).
const char* PidPath(std::string_view pid, const char* leaf, char* out) {
  std::memcpy(out, pid.data(), pid.size());
  out[pid.size()] = '/';
  std::strcpy(out + pid.size() + 1, leaf);
  return out;
}

// What remains of a link's target once its folder is cut off; a file deleted since the
// program started is reported with " (deleted)" after its name.
std::string_view FilePartOfLinkTarget(std::string_view target) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
  const auto slash = target.rfind('/');
  if (slash != std::string_view::npos) target.remove_prefix(slash + 1);
  return target;
}

class LinuxProcSnapshot : public ProcessSnapshot {
 public:
  LinuxProcSnapshot(UniqueFd procFd, LinuxProcessBackend::NameCache& names)
      : procFd_(std::move(procFd)), names_(names), generation_(++names.generation) {}

  ~LinuxProcSnapshot() override {
    // After a whole walk, forget what was read about processes that are gone.
    if (walkedToEnd_) {
      std::erase_if(names_.byPid,
                    [this](const auto& item) { return item.second.lastSeen != generation_; });
    }
  }
  LinuxProcSnapshot(const LinuxProcSnapshot&) = delete;
  LinuxProcSnapshot& operator=(const LinuxProcSnapshot&) = delete;

  bool Next(SnapshotEntry& entry) override {
    while (true) {
      std::string_view pid;
      if (!NextPidEntry(procFd_.get(), direntBuffer_, direntLen_, direntPos_, pid)) {
        walkedToEnd_ = true;
        return false;
      }
      if (ReadEntry(pid, entry)) return true;
      // Gone since the directory was read, a zombie, or unreadable: not a running process.
    }
  }

 private:
  struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
  };

  // Next numeric entry of the directory `dirFd` (/proc or a task folder), in the
  // ascending order the kernel lists them.
  template <std::size_t N>
  static bool NextPidEntry(int dirFd, char (&buffer)[N], std::size_t& len, std::size_t& pos,
                           std::string_view& pid) {
    while (true) {
      if (pos >= len) {
        const long n = ::syscall(SYS_getdents64, dirFd, buffer, N);
        if (n <= 0) return false;
        len = static_cast<std::size_t>(n);
        pos = 0;
      }
      const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer + pos);
      pos += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] < '1' || name[0] > '9') continue;
      pid = std::string_view(name);
      if (pid.size() > 10) continue;
      return true;
    }
  }

  bool ReadEntry(std::string_view pid, SnapshotEntry& entry) {
    char path[32];
    const ssize_t n = ReadSmallFile(procFd_.get(), PidPath(pid, "stat", path), statBuffer_,
                                    sizeof statBuffer_ - 1);
    if (n <= 0) return false;
    ProcStat stat;
    if (!ParseProcStat(std::string_view(statBuffer_, static_cast<std::size_t>(n)), stat)) {
      return false;
    }
    if (!IsRunningProcess(stat)) return false;

    TProcInfo& info = entry.info;
    std::uint32_t pidValue = 0;
    for (char c : pid) pidValue = pidValue * 10 + static_cast<std::uint32_t>(c - '0');
    info.Size = kSnapshotEntrySize;
    info.ProcessID = pidValue;
    info.ParentProcessID = stat.ppid;
    info.BasePriority = static_cast<std::uint32_t>(stat.priority);  // bit for bit
    info.ThreadCount = stat.numThreads;
    info.ModuleID = 0;
    info.ExeName.assign(stat.comm);
    entry.startTime = stat.startTime;
    entry.fileName.clear();
    // A kernel thread has no command line and no file: no read for it.
    if ((stat.flags & kProcessFlagKernelThread) != 0) return true;
    const bool cut = stat.comm.size() == kCommLength;
    if (stat.state == 'Z') {
      // The main thread ended and took the process's memory view with it: the file is
      // read through a thread that runs on. Rare enough to go uncached.
      ReadFileNameThroughThread(pid, entry.fileName);
    } else if (stat.startStack == 0) {
      // Another user's process: a new program could not be told apart, and its file is
      // not ours to read. The cut name is read afresh, uncached.
      if (cut) CompleteCutName(pid, info.ExeName);
      return true;
    } else {
      ReadNamesCached(pid, pidValue, stat, cut, entry);
    }
    if (entry.fileName == info.ExeName) entry.fileName.clear();
    return true;
  }

  // The whole name and the file name from the cache while they still belong to the same
  // process running the same program; read afresh otherwise.
  void ReadNamesCached(std::string_view pid, std::uint32_t pidValue, const ProcStat& stat, bool cut,
                       SnapshotEntry& entry) {
    auto& cached = names_.byPid[pidValue];
    if (cached.lastSeen == 0 || cached.startTime != stat.startTime ||
        cached.startStack != stat.startStack || cached.endCode != stat.endCode) {
      cached.startTime = stat.startTime;
      cached.startStack = stat.startStack;
      cached.endCode = stat.endCode;
      cached.wholeNameRead = false;
      cached.fileNameRead = false;
    }
    cached.lastSeen = generation_;
    std::string& name = entry.info.ExeName;
    if (cut) {
      if (cached.wholeNameRead && std::string_view(cached.wholeName).starts_with(name)) {
        name = cached.wholeName;
      } else {
        CompleteCutName(pid, name);
        cached.wholeName = name;
        cached.wholeNameRead = true;
      }
    }
    if (!cached.fileNameRead) {
      char path[32];
      ReadFileName(PidPath(pid, "exe", path), cached.fileName);
      cached.fileNameRead = true;
    }
    entry.fileName = cached.fileName;
  }

  // The file part of the link at `path` (relative to /proc); empty when unreadable.
  void ReadFileName(const char* path, std::string& out) {
    const ssize_t n = ::readlinkat(procFd_.get(), path, linkBuffer_, sizeof linkBuffer_);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof linkBuffer_) {
      out.clear();
      return;
    }
    out.assign(FilePartOfLinkTarget(std::string_view(linkBuffer_, static_cast<std::size_t>(n))));
  }

  // The file of a process whose main thread ended, read through another of its threads.
  void ReadFileNameThroughThread(std::string_view pid, std::string& out) {
    out.clear();
    char path[64];
    UniqueFd taskFd(
        ::openat(procFd_.get(), PidPath(pid, "task", path), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!taskFd.valid()) return;
    alignas(8) char buffer[1024];
    std::size_t len = 0;
    std::size_t pos = 0;
    std::string_view tid;
    while (NextPidEntry(taskFd.get(), buffer, len, pos, tid)) {
      if (tid == pid) continue;
      std::string threadExe(pid);
      threadExe.append("/task/").append(tid).append("/exe");
      ReadFileName(threadExe.c_str(), out);
      if (!out.empty()) return;
    }
  }

  // The kernel keeps only the first 15 bytes of a name: take the whole one from the
  // basename of argv[0] when it begins with those bytes.
  void CompleteCutName(std::string_view pid, std::string& name) {
    char path[32];
    const ssize_t n = ReadSmallFile(procFd_.get(), PidPath(pid, "cmdline", path), cmdlineBuffer_,
                                    sizeof cmdlineBuffer_);
    if (n <= 0) return;
    std::string_view argv0(cmdlineBuffer_, static_cast<std::size_t>(n));
    argv0 = argv0.substr(0, argv0.find('\0'));
    const auto slash = argv0.rfind('/');
    if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
    if (argv0.size() > name.size() && argv0.substr(0, name.size()) == name) name.assign(argv0);
  }

  UniqueFd procFd_;
  LinuxProcessBackend::NameCache& names_;
  const std::uint64_t generation_;
  bool walkedToEnd_ = false;
  alignas(8) char direntBuffer_[32768];
  std::size_t direntLen_ = 0;
  std::size_t direntPos_ = 0;
  char statBuffer_[1024];
  char cmdlineBuffer_[4096];
  char linkBuffer_[4096];
};

ProcessIdentity IdentityOf(const SnapshotEntry& entry) {
  return ProcessIdentity{entry.info.ProcessID, entry.startTime, entry.info.ExeName};
}

}  // namespace

std::unique_ptr<ProcessSnapshot> LinuxProcessBackend::CreateSnapshot() {
  UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!procFd.valid()) return nullptr;
  return std::make_unique<LinuxProcSnapshot>(std::move(procFd), names_);
}

bool LinuxProcessBackend::TerminateProcess(const SnapshotEntry& entry) {
  // Waiting for the end keeps the snapshot taken right after from listing it again.
  return SignalSameProcess(IdentityOf(entry), SIGKILL, kExitWait);
}

std::vector<bool> LinuxProcessBackend::TerminateProcesses(
    const std::vector<const SnapshotEntry*>& entries, std::chrono::milliseconds waitBound) {
  std::vector<bool> terminated(entries.size(), false);
  std::vector<UniqueFd> pidfds;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto pidfd = SignalSameProcessKeepingPidfd(IdentityOf(*entries[i]), SIGKILL);
    if (!pidfd) continue;
    terminated[i] = true;
    // The processes were all signalled at once and end together: waiting for some of
    // them waits for about all, without holding more descriptors than the limit allows.
    if (pidfds.size() < kMaxAwaitedEnds) pidfds.push_back(std::move(*pidfd));
  }
  WaitForEnds(pidfds, waitBound);
  return terminated;
}

bool LinuxProcessBackend::StopService(const std::string& serviceName) {
  return StopRequestWasSent(stopper_.Stop(serviceName + ".service"));
}

std::optional<std::uint32_t> LinuxProcessBackend::ProcessUserId(const SnapshotEntry& entry) {
  // The owner of /proc/PID is the process's effective user.
  const std::string path = "/proc/" + std::to_string(entry.info.ProcessID);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(status.st_uid);
}

std::string LinuxProcessBackend::OwnExecutableName() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return {};
  path.resize(static_cast<std::size_t>(n));
  // A program whose file was replaced while it runs is reported as "... (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted) && ::access(path.c_str(), F_OK) != 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return FilePartOfPosixPath(path);
}

const std::vector<std::string>& LinuxSessionCriticalNames() {
  static const std::vector<std::string> names = {
      "systemd",       "init",     "dbus-daemon",  "dbus-broker",
      "Xorg",          "Xwayland", "gnome-shell",  "gnome-session-binary",
      "plasmashell",   "kwin_x11", "kwin_wayland", "ksmserver",
      "xfce4-session", "xfwm4",    "gdm3",         "sddm",
      "lightdm",       "sshd",     "login",
  };
  return names;
}

const std::vector<std::string>& LinuxProcessBackend::PlatformProtectedNames() {
  return LinuxSessionCriticalNames();
}

ProcessBackend& SystemProcessBackend() {
  static LinuxProcessBackend backend;
  return backend;
}

}  // namespace vivuve
