// What the benchmarks of the system guard share: the private tmpfs in a mount namespace of
// their own, the guard started as a child (optionally on a bus of its own), the change
// between root and nobody around the timed execs, and the timed execs themselves.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "LineReader.h"
#include "SeccompRefusals.h"
#include "SystemGuardBusContract.h"
#include "UniqueFd.h"

extern char** environ;

namespace bench {

constexpr uid_t kNobody = 65534;
constexpr auto kGuardDeadline = std::chrono::seconds(30);

// The execs are made by nobody: real and effective user nobody, root kept only as the
// saved user, so that this process can take root back between the timed loops. A
// program it starts is nobody's alone (exec sets the saved user too) and has no
// capabilities.
inline bool BecomeNobody() {
  return ::setresuid(kNobody, kNobody, 0) == 0;
}
inline bool BecomeRoot() {
  return ::setresuid(0, 0, 0) == 0;
}

inline bool CopyProgram(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  return !error && ::chmod(to.c_str(), 0755) == 0;
}

inline double Us(double ns) {
  return ns / 1000.0;
}

template <typename T>
double Max(const std::vector<T>& values) {
  return values.empty() ? 0.0
                        : static_cast<double>(*std::max_element(values.begin(), values.end()));
}

// posix_spawn and wait of `path`; the time in nanoseconds, or -1 when it did not run
// to a clean exit.
inline std::int64_t SpawnAndWait(const std::string& path) {
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  const std::int64_t start = MonotonicNs();
  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::int64_t took = MonotonicNs() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

// One start of a program that the guard is to refuse, in a forked child that times its
// own execve to the refusal and leaves the time in a page shared with this process.
struct ListedOutcome {
  bool ran = false;      // the exec succeeded: the program ran
  int error = 0;         // the exec's errno when it failed
  std::int64_t ns = -1;  // from execve to its failure
};

class ListedStarter {
 public:
  ListedStarter() {
    void* shared =
        ::mmap(nullptr, sizeof(Slot), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared != MAP_FAILED) slot_ = static_cast<Slot*>(shared);
  }
  ListedStarter(const ListedStarter&) = delete;
  ListedStarter& operator=(const ListedStarter&) = delete;
  ~ListedStarter() {
    if (slot_ != nullptr) ::munmap(slot_, sizeof(Slot));
  }

  // Starts `program` with `argument` as the current user; a start that runs is killed
  // (by its PID: our own unreaped child) when it has not ended within `limitMs`. Nullopt
  // when no child could be started.
  std::optional<ListedOutcome> Start(const std::string& program, const std::string& argument,
                                     int limitMs = 5000) {
    if (slot_ == nullptr) return std::nullopt;
    *slot_ = Slot{-1, 0};
    std::string arg0 = program;
    std::string arg1 = argument;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
      // A start that does run ends with this process too.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const std::int64_t start = MonotonicNs();
      ::execve(program.c_str(), argv, environ);
      const std::int64_t end = MonotonicNs();
      *slot_ = Slot{end - start, errno};
      ::_exit(127);
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = true;
    if (pidfd >= 0) {
      pollfd wait{pidfd, POLLIN, 0};
      int rc;
      while ((rc = ::poll(&wait, 1, limitMs)) < 0 && errno == EINTR) {
      }
      ended = rc > 0;
      ::close(pidfd);
    }
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ListedOutcome outcome;
    outcome.ran = slot_->ns < 0;
    outcome.error = slot_->error;
    outcome.ns = slot_->ns;
    return outcome;
  }

 private:
  struct Slot {
    std::int64_t ns;
    int error;
  };
  Slot* slot_ = nullptr;
};

// `starts` starts of the listed `program` by nobody, each timed from execve to the
// refusal inside the child. A start that ran leaves no time and a file in `out`.
// Counts one start's outcome: it ran, it failed otherwise than refused, or it was
// refused after the time it took.
inline void TallyListed(const ListedOutcome& outcome, int& ran, int& otherErrors,
                        std::vector<std::int64_t>& refusedNs) {
  if (outcome.ran) {
    ++ran;
  } else if (outcome.error != EPERM) {
    ++otherErrors;
  } else {
    refusedNs.push_back(outcome.ns);
  }
}

struct ListedResult {
  std::vector<std::int64_t> refusedNs;
  int ran = 0;
  int otherErrors = 0;
};

inline std::optional<ListedResult> StartListed(const std::string& program, const std::string& out,
                                               int starts) {
  ListedResult result;
  ListedStarter starter;
  if (!BecomeNobody()) return std::nullopt;
  for (int i = 0; i < starts; ++i) {
    const std::optional<ListedOutcome> outcome =
        starter.Start(program, out + "/" + std::to_string(i));
    if (!outcome) break;
    TallyListed(*outcome, result.ran, result.otherErrors, result.refusedNs);
  }
  if (!BecomeRoot()) return std::nullopt;
  return result;
}

struct GuardCounts {
  unsigned long long events = 0;
  unsigned long long ignoreMarks = 0;
};

// The guard as a child, its standard output read line by line, its standard error kept
// in a file shown when it fails. With a bus address, it owns its name on that bus.
class Guard {
 public:
  Guard(std::string binary, std::string configDir, std::string markDir, std::string log,
        std::string busAddress = {})
      : binary_(std::move(binary)),
        configDir_(std::move(configDir)),
        markDir_(std::move(markDir)),
        log_(std::move(log)),
        bus_(std::move(busAddress)) {}
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() { Stop(); }

  // True once it says it is ready (and, on a bus, that it owns its name).
  bool Start(bool withoutConnector = false) {
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return false;
    vivuve::UniqueFd readEnd(outPipe[0]);
    vivuve::UniqueFd writeEnd(outPipe[1]);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // The death signal goes with a change of user: set it once root for good.
      if (!BecomeRoot() || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
        ::_exit(126);
      }
      if (withoutConnector && !vivuve::testing::RefuseSystemCalls({.netlink = true})) {
        ::_exit(126);
      }
      const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (log >= 0) ::dup2(log, STDERR_FILENO);
      ::dup2(writeEnd.get(), STDOUT_FILENO);
      std::vector<const char*> args = {binary_.c_str(),    "--foreground", "--config-dir",
                                       configDir_.c_str(), "--mark",       markDir_.c_str()};
      if (!bus_.empty()) {
        args.push_back("--bus");
        args.push_back(bus_.c_str());
      }
      args.push_back(nullptr);
      ::execv(binary_.c_str(), const_cast<char* const*>(args.data()));
      std::fprintf(stderr, "cannot run %s: %s\n", binary_.c_str(), std::strerror(errno));
      ::_exit(127);
    }
    lines_.Reset(std::move(readEnd));
    if (WaitForLine("vivuve-guard: ready") != "vivuve-guard: ready") {
      std::fprintf(stderr, "the guard never said ready (a full guard, not the fallback)\n");
      ShowLog();
      return false;
    }
    if (!bus_.empty() &&
        !WaitForLine(std::string("vivuve-guard: bus name ") + vivuve::kGuardBusName + " owned")) {
      std::fprintf(stderr, "the guard never owned its bus name\n");
      ShowLog();
      return false;
    }
    return true;
  }

  // The counts the guard prints on SIGUSR1.
  std::optional<GuardCounts> Counts() {
    if (pid_ <= 0 || ::kill(pid_, SIGUSR1) != 0) return std::nullopt;
    const std::optional<std::string> line = WaitForLine("vivuve-guard: counts");
    if (!line) return std::nullopt;
    const auto number = [&](std::string_view key) -> std::optional<unsigned long long> {
      const std::size_t at = line->find(" " + std::string(key) + "=");
      if (at == std::string::npos) return std::nullopt;
      return std::strtoull(line->c_str() + at + key.size() + 2, nullptr, 10);
    };
    const auto events = number("events");
    const auto marks = number("ignore-marks");
    if (!events || !marks) return std::nullopt;
    return GuardCounts{*events, *marks};
  }

  // The CPU time the guard has used, in nanoseconds (its schedstat); -1 when unknown.
  std::int64_t CpuNs() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
    std::int64_t ns = -1;
    in >> ns;
    return in ? ns : -1;
  }

  // How often the guard's main thread has slept and woken again; -1 when unknown.
  long long Wakeups() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
    }
    return -1;
  }

  // SIGTERM, then SIGKILL when it has not ended within the deadline.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + kGuardDeadline;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    lines_.Reset();
  }

  void ShowLog() const {
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) std::fprintf(stderr, "  %s\n", line.c_str());
  }

 private:
  std::optional<std::string> WaitForLine(std::string_view prefix) {
    return lines_.WaitForLine(prefix, kGuardDeadline);
  }

  std::string binary_, configDir_, markDir_, log_, bus_;
  pid_t pid_ = -1;
  vivuve::testing::LineReader lines_;
};

// The private tmpfs: mounted over `folder` in this process's own mount namespace, so
// that nothing else on the machine sees it or its marks. Empty, or why it cannot be.
inline std::string PrivateTmpfs(const std::string& folder) {
  if (::geteuid() != 0) return "not run as root: the guard marks file systems, execs run as nobody";
  if (::unshare(CLONE_NEWNS) != 0) {
    return std::string("no mount namespace of its own: ") + std::strerror(errno);
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make / private: ") + std::strerror(errno);
  }
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755,size=256m") != 0) {
    return std::string("cannot mount a private tmpfs: ") + std::strerror(errno);
  }
  vivuve::UniqueFd group(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY));
  if (!group.valid() || ::fanotify_mark(group.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM,
                                        FAN_OPEN_EXEC_PERM, AT_FDCWD, folder.c_str()) != 0) {
    return std::string("no fanotify exec permission events here: ") + std::strerror(errno);
  }
  return {};
}

// The private tmpfs over `root` with the guard's folders on it: conf (the policy file,
// holding `policy`, and blacklist.d), bin, and `more` below root. Empty, or why not.
inline std::string GuardFolders(const std::string& root, const std::string& policy,
                                std::initializer_list<std::string> more = {}) {
  if (std::string why = PrivateTmpfs(root); !why.empty()) return why;
  const std::string conf = root + "/conf";
  for (const std::string& folder : {conf, conf + "/blacklist.d", root + "/bin"}) {
    ::mkdir(folder.c_str(), 0755);
  }
  for (const std::string& folder : more) ::mkdir((root + "/" + folder).c_str(), 0755);
  {
    std::ofstream file(conf + "/blacklist.lst");
    file << policy;
  }
  ::chmod((conf + "/blacklist.lst").c_str(), 0644);
  return {};
}

}  // namespace bench
