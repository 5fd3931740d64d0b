#include "ProcessBackendLinux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

// Reads up to buffer.size() bytes of a small /proc file at `dirFd`-relative `path`.
// Returns the number of bytes read, or -1.
ssize_t ReadSmallFile(int dirFd, const char* path, char* buffer, std::size_t size) {
  UniqueFd fd(::openat(dirFd, path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return -1;
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Writes "PID/leaf" into `out` (a buffer of at least 32 bytes).
const char* PidPath(std::string_view pid, const char* leaf, char* out) {
  std::memcpy(out, pid.data(), pid.size());
  out[pid.size()] = '/';
  std::strcpy(out + pid.size() + 1, leaf);
  return out;
}

class LinuxProcSnapshot : public ProcessSnapshot {
 public:
  LinuxProcSnapshot(UniqueFd procFd, LinuxProcessBackend::CutNameCache& cutNames)
      : procFd_(std::move(procFd)), cutNames_(cutNames), generation_(++cutNames.generation) {}

  ~LinuxProcSnapshot() override {
    // After a whole walk, forget the names of processes that are gone.
    if (walkedToEnd_) {
      std::erase_if(cutNames_.byPid,
                    [this](const auto& item) { return item.second.lastSeen != generation_; });
    }
  }
  LinuxProcSnapshot(const LinuxProcSnapshot&) = delete;
  LinuxProcSnapshot& operator=(const LinuxProcSnapshot&) = delete;

  bool Next(SnapshotEntry& entry) override {
    while (true) {
      std::string_view pid;
      if (!NextPidEntry(pid)) {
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

  // Next numeric directory entry of /proc, in the ascending order the kernel lists them.
  bool NextPidEntry(std::string_view& pid) {
    while (true) {
      if (direntPos_ >= direntLen_) {
        const long n =
            ::syscall(SYS_getdents64, procFd_.get(), direntBuffer_, sizeof direntBuffer_);
        if (n <= 0) return false;
        direntLen_ = static_cast<std::size_t>(n);
        direntPos_ = 0;
      }
      const auto* d = reinterpret_cast<const LinuxDirent64*>(direntBuffer_ + direntPos_);
      direntPos_ += d->d_reclen;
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
    if (IsDeadState(stat.state)) return false;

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
    // A kernel thread has no command line to complete its name from: no read for it.
    if (stat.comm.size() == kCommLength && (stat.flags & kProcessFlagKernelThread) == 0) {
      CompleteCutNameCached(pid, pidValue, stat, info.ExeName);
    }
    return true;
  }

  // The whole name from the cache when it still belongs to the same process running the
  // same program; read afresh otherwise. Without the stack address (another user's
  // process) a new program could not be told apart: no caching then.
  void CompleteCutNameCached(std::string_view pid, std::uint32_t pidValue, const ProcStat& stat,
                             std::string& name) {
    if (stat.startStack == 0) {
      CompleteCutName(pid, name);
      return;
    }
    auto& cached = cutNames_.byPid[pidValue];
    if (cached.lastSeen != 0 && cached.startTime == stat.startTime &&
        cached.startStack == stat.startStack && std::string_view(cached.name).starts_with(name)) {
      name = cached.name;
    } else {
      CompleteCutName(pid, name);
      cached.startTime = stat.startTime;
      cached.startStack = stat.startStack;
      cached.name = name;
    }
    cached.lastSeen = generation_;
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
  LinuxProcessBackend::CutNameCache& cutNames_;
  const std::uint64_t generation_;
  bool walkedToEnd_ = false;
  alignas(8) char direntBuffer_[32768];
  std::size_t direntLen_ = 0;
  std::size_t direntPos_ = 0;
  char statBuffer_[1024];
  char cmdlineBuffer_[4096];
};

}  // namespace

std::unique_ptr<ProcessSnapshot> LinuxProcessBackend::CreateSnapshot() {
  UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!procFd.valid()) return nullptr;
  return std::make_unique<LinuxProcSnapshot>(std::move(procFd), cutNames_);
}

bool LinuxProcessBackend::TerminateProcess(const SnapshotEntry& entry) {
  // Waiting for the end keeps the snapshot taken right after from listing it again.
  return SignalSameProcess(entry.info.ProcessID, entry.startTime, SIGKILL, kExitWait);
}

bool LinuxProcessBackend::StopService(const std::string& serviceName) {
  return StopRequestWasSent(StopSystemdUnit(serviceName + ".service"));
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
  return FilePartOfNativePath(path);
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
