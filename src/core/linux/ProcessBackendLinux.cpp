// The Linux process backend: the /proc walk, identity-checked termination, systemd stop.
#include "ProcessBackendLinux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "NameRules.h"
#include "ProcPaths.h"
#include "ProcStat.h"
#include "ProcessNames.h"
#include "ProcessSignal.h"
#include "SystemdServiceStop.h"
#include "UniqueFd.h"

namespace vivuve {

namespace {

// How long a termination waits for the killed process to be gone.
constexpr std::chrono::milliseconds kExitWait(200);

// At most this many pidfds are held while many processes are waited for together.
constexpr std::size_t kMaxAwaitedEnds = 256;

class LinuxProcSnapshot : public ProcessSnapshot {
 public:
  LinuxProcSnapshot(UniqueFd procFd, LinuxProcessBackend::NameCache& names)
      : procFd_(std::move(procFd)),
        listFd_(::openat(procFd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        names_(names),
        generation_(++names.generation) {}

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
      if (!NextNumericEntry(listFd_.get(), direntBuffer_, sizeof direntBuffer_, direntLen_,
                            direntPos_, pid)) {
        if (ListAgain()) continue;
        walkedToEnd_ = true;
        return false;
      }
      const std::uint32_t pidValue = PidValue(pid);
      if (std::binary_search(readBefore_.begin(), readBefore_.end(), pidValue)) {
        continue;  // read in an earlier listing
      }
      readNow_.push_back(pidValue);
      if (ReadEntry(pid, pidValue, entry)) return true;
      // Gone since the directory was read, a zombie, or unreadable: not a running process.
    }
  }

 private:
  static std::uint32_t PidValue(std::string_view pid) {
    std::uint32_t value = 0;
    for (char c : pid) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    return value;
  }

  // The kernel lists /proc as it is when the listing is read, and a listing is read a
  // large part at a time: a process forked while the walk reads the entries listed (a
  // child of one that then exits at once) is in none of them. So /proc is listed again
  // and the walk reads the PIDs no earlier listing showed, until a listing shows none new
  // (at most a few times). New processes mostly get higher PIDs, but where the numbers
  // wrap round (32768 of them on some machines: a fork loop runs through them in
  // seconds), low ones: the PIDs read are kept, not only the highest.
  bool ListAgain() {
    if (relistings_ >= kMaxRelistings || readNow_.empty()) return false;
    ++relistings_;
    UniqueFd again(::openat(procFd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!again.valid()) return false;
    listFd_ = std::move(again);
    std::sort(readNow_.begin(), readNow_.end());
    const auto before = static_cast<std::ptrdiff_t>(readBefore_.size());
    readBefore_.insert(readBefore_.end(), readNow_.begin(), readNow_.end());
    std::inplace_merge(readBefore_.begin(), readBefore_.begin() + before, readBefore_.end());
    readNow_.clear();
    direntLen_ = 0;
    direntPos_ = 0;
    return true;
  }

  bool ReadEntry(std::string_view pid, std::uint32_t pidValue, SnapshotEntry& entry) {
    PidPathBuffer path;
    ProcStat stat;
    if (!ReadProcStat(procFd_.get(), PidPath(pid, "stat", path), statBuffer_, stat) ||
        !IsRunningProcess(stat)) {
      return false;
    }

    TProcInfo& info = entry.info;
    info.Size = kSnapshotEntrySize;
    info.ProcessID = pidValue;
    info.ParentProcessID = stat.ppid;
    info.BasePriority = static_cast<std::uint32_t>(stat.priority);  // bit for bit
    info.ThreadCount = stat.numThreads;
    info.ModuleID = 0;
    info.ExeName.assign(stat.comm);
    entry.startTime = stat.startTime;
    entry.fileName.clear();
    entry.startedAsName.clear();
    // A kernel thread has no command line and no file: no read for it.
    if ((stat.flags & kProcessFlagKernelThread) != 0) return true;
    if (stat.state == 'Z') {
      // The main thread ended: its names are read through a thread that runs on. Rare
      // enough to go uncached.
      reader_.Read(pid, stat, scratch_);
      TakeNames(scratch_, entry);
    } else {
      ReadNamesCached(pid, pidValue, stat, entry);
    }
    return true;
  }

  static void TakeNames(const ProcessNames& names, SnapshotEntry& entry) {
    entry.info.ExeName = names.shown;
    // The file name is kept only where it differs from the shown name.
    if (names.file != names.shown) entry.fileName = names.file;
    entry.startedAsName = names.startedAs;
  }

  // The names from the cache while they still belong to the same process running the
  // same program under the same kernel's name; read afresh otherwise. A new program run
  // by the same process is told apart by where its stack starts and its code ends, which
  // the kernel places at random for each program: a process whose addresses are not
  // placed at random (randomization off for it or for the machine) may run another
  // program at the very same addresses, so its names are read afresh at every walk.
  // Where the kernel hides the addresses (another user's process, or one that made
  // itself undumpable), only the kernel's name tells a change; the name such a process
  // of this user was started under is read afresh too.
  void ReadNamesCached(std::string_view pid, std::uint32_t pidValue, const ProcStat& stat,
                       SnapshotEntry& entry) {
    const bool hidden = stat.startStack == 0;
    const bool placedAtRandom = (stat.flags & kProcessFlagRandomized) != 0;
    if (!hidden && !placedAtRandom) {
      names_.byPid.erase(pidValue);
      reader_.Read(pid, stat, scratch_);
      TakeNames(scratch_, entry);
      return;
    }
    auto& cached = names_.byPid[pidValue];
    if (cached.lastSeen == 0 || cached.startTime != stat.startTime ||
        cached.startStack != stat.startStack || cached.endCode != stat.endCode ||
        cached.kernelName != stat.comm || !cached.names.startedAs.empty()) {
      cached.startTime = stat.startTime;
      cached.startStack = stat.startStack;
      cached.endCode = stat.endCode;
      cached.kernelName.assign(stat.comm);
      reader_.Read(pid, stat, cached.names);
    }
    cached.lastSeen = generation_;
    TakeNames(cached.names, entry);
  }

  static constexpr int kMaxRelistings = 8;

  UniqueFd procFd_;
  UniqueFd listFd_;                        // the listing read now
  std::vector<std::uint32_t> readBefore_;  // PIDs of earlier listings, sorted
  std::vector<std::uint32_t> readNow_;     // PIDs read from the listing read now
  int relistings_ = 0;
  LinuxProcessBackend::NameCache& names_;
  const std::uint64_t generation_;
  ProcessNameReader reader_{procFd_.get()};
  ProcessNames scratch_;
  bool walkedToEnd_ = false;
  alignas(8) char direntBuffer_[32768];
  std::size_t direntLen_ = 0;
  std::size_t direntPos_ = 0;
  char statBuffer_[1024];
};

ProcessIdentity IdentityOf(const SnapshotEntry& entry) {
  return ProcessIdentity{entry.info.ProcessID,
                         entry.startTime,
                         {entry.info.ExeName, entry.fileName, entry.startedAsName}};
}

}  // namespace

std::unique_ptr<ProcessSnapshot> LinuxProcessBackend::CreateSnapshot() {
  UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!procFd.valid()) return nullptr;
  return std::make_unique<LinuxProcSnapshot>(std::move(procFd), names_);
}

EndOutcome LinuxProcessBackend::TerminateProcess(const SnapshotEntry& entry) {
  // Waiting for the end keeps the snapshot taken right after from listing it again.
  return TerminateProcesses({&entry}, kExitWait).front();
}

void LinuxProcessBackend::TerminateAhead(const SnapshotEntry& entry) {
  Ahead ahead;
  ahead.startTime = entry.startTime;
  ahead.owner = ProcessUserId(entry);  // before it is gone
  auto sent = SignalSameProcessKeepingPidfd(IdentityOf(entry), SIGKILL);
  ahead.outcome = sent.outcome;
  if (ahead_.size() < kMaxAwaitedEnds) ahead.pidfd = std::move(sent.pidfd);
  ahead_.insert_or_assign(entry.info.ProcessID, std::move(ahead));
}

std::vector<EndOutcome> LinuxProcessBackend::TerminateProcesses(
    const std::vector<const SnapshotEntry*>& entries, std::chrono::milliseconds waitBound) {
  std::vector<EndOutcome> outcomes(entries.size(), EndOutcome::AlreadyGone);
  std::vector<UniqueFd> pidfds;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (const auto it = ahead_.find(entries[i]->info.ProcessID);
        it != ahead_.end() && it->second.startTime == entries[i]->startTime) {
      outcomes[i] = it->second.outcome;
      if (it->second.pidfd.valid() && pidfds.size() < kMaxAwaitedEnds) {
        pidfds.push_back(std::move(it->second.pidfd));
      }
      continue;
    }
    auto sent = SignalSameProcessKeepingPidfd(IdentityOf(*entries[i]), SIGKILL);
    outcomes[i] = sent.outcome;
    // The processes were all signalled at once and end together: waiting for some of
    // them waits for about all, without holding more descriptors than the limit allows.
    if (sent.outcome == EndOutcome::Terminated && pidfds.size() < kMaxAwaitedEnds) {
      pidfds.push_back(std::move(sent.pidfd));
    }
  }
  ahead_.clear();
  WaitForEnds(pidfds, waitBound);
  return outcomes;
}

bool LinuxProcessBackend::StopService(const std::string& serviceName) {
  return StopRequestWasSent(stopper_.Stop(serviceName + ".service"));
}

std::optional<std::uint32_t> LinuxProcessBackend::ProcessUserId(const SnapshotEntry& entry) {
  // Ended ahead: its owner was read before the signal.
  if (const auto it = ahead_.find(entry.info.ProcessID);
      it != ahead_.end() && it->second.startTime == entry.startTime) {
    return it->second.owner;
  }
  // The owner of /proc/PID is the process's effective user.
  const std::string path = "/proc/" + std::to_string(entry.info.ProcessID);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(status.st_uid);
}

std::string LinuxProcessBackend::OwnExecutableName() {
  std::string path = ReadLinkTarget(AT_FDCWD, "/proc/self/exe");
  if (path.empty()) return {};
  // Run from a memfd: the name it was made under.
  if (IsMemfdLink(path)) return std::string(FilePartOfExeLink(path));
  // A program whose file was replaced while it runs is reported as "... (deleted)",
  // unless a file of that very name is there.
  if (path.ends_with(kDeletedFileMark) && ::access(path.c_str(), F_OK) != 0) {
    path.resize(path.size() - kDeletedFileMark.size());
  }
  return FilePartOfPosixPath(path);
}

std::string LinuxProcessBackend::OwnShownName() {
  // The names the process list shows for this very process (started through a link:
  // the link's name).
  UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!procFd.valid()) return {};
  const std::string pid = std::to_string(::getpid());
  PidPathBuffer path;
  char buffer[1024];
  ProcStat stat;
  if (!ReadProcStat(procFd.get(), PidPath(pid, "stat", path), buffer, stat)) return {};
  std::string name(stat.comm);
  ProcessNameReader(procFd.get()).CompleteCutName(pid, name);
  return name;
}

std::uint32_t LinuxProcessBackend::OwnProcessId() {
  return static_cast<std::uint32_t>(::getpid());
}

const std::vector<std::string>& LinuxSessionCriticalNames() {
  static const std::vector<std::string> names = {
      // The machine and the desktop session.
      "systemd",
      "init",
      "dbus-daemon",
      "dbus-broker",
      "Xorg",
      "Xwayland",
      "gnome-shell",
      "gnome-session-binary",
      "plasmashell",
      "kwin_x11",
      "kwin_wayland",
      "ksmserver",
      "xfce4-session",
      "xfwm4",
      // Logging in: without these nobody gets a session (or, for the password checker,
      // unlocks a locked screen).
      "systemd-logind",
      "systemd-journald",
      "systemd-homed",
      "systemd-userdbd",
      "agetty",
      "getty",
      "mingetty",
      "login",
      "unix_chkpwd",
      "sshd",
      "sshd-session",
      "sshd-auth",
      "gdm",
      "gdm3",
      "gdm-session-worker",
      "sddm",
      "sddm-helper",
      "lightdm",
      "xdm",
      "greetd",
      "sssd",
      "sssd_be",
      "sssd_nss",
      "sssd_pam",
      "nslcd",
      "winbindd",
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
