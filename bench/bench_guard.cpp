// What the system guard (vivuve-guard) costs an exec, and how fast and how surely it
// refuses a listed program. Runs as root in a mount namespace of its own, on a private
// tmpfs mounted over FOLDER: the guard it starts marks that tmpfs and nothing else.
//
//   bench_guard GUARD FOLDER REPEATS FRESH LISTED
//
// The unlisted program is a root-owned copy of /usr/bin/true, run by the user nobody
// (posix_spawn and wait): REPEATS execs of one file, and FRESH execs of a new copy each
// (no ignore mark yet), with the guard and without it, in turns (and, for reference,
// with the guard but without its process events connector). The listed
// program is a copy of /usr/bin/touch that would leave a file: LISTED starts by nobody,
// each timed from execve to its EPERM inside the child. Every process started here ends
// with it (the guard also by its parent-death signal).
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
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
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "LineReader.h"
#include "UniqueFd.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vivuve::UniqueFd;

constexpr uid_t kNobody = 65534;
constexpr int kRounds = 10;
constexpr auto kDeadline = std::chrono::seconds(30);
constexpr const char* kListedName = "zzvvguardbench";

// The execs are made by nobody: real and effective user nobody, root kept only as the
// saved user, so that this process can take root back between the timed loops. A
// program it starts is nobody's alone (exec sets the saved user too) and has no
// capabilities.
bool BecomeNobody() {
  return ::setresuid(kNobody, kNobody, 0) == 0;
}
bool BecomeRoot() {
  return ::setresuid(0, 0, 0) == 0;
}

bool CopyProgram(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return !error && ::chmod(to.c_str(), 0755) == 0;
}

// posix_spawn and wait of `path`; the time in nanoseconds, or -1 when it did not run
// to a clean exit.
std::int64_t SpawnAndWait(const std::string& path) {
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  const std::int64_t start = bench::MonotonicNs();
  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::int64_t took = bench::MonotonicNs() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

struct GuardCounts {
  unsigned long long events = 0;
  unsigned long long ignoreMarks = 0;
};

// A seccomp filter that answers a netlink socket with EPERM: the guard then runs without
// its process events connector, on its permission events alone. x86-64 only.
bool RefuseNetlink() {
#if defined(__x86_64__)
  constexpr std::uint32_t kNr = offsetof(seccomp_data, nr);
  constexpr std::uint32_t kArch = offsetof(seccomp_data, arch);
  constexpr std::uint32_t kFirstArgument = offsetof(seccomp_data, args);
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFirstArgument),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return false;
#endif
}

constexpr bool kCanRefuseNetlink =
#if defined(__x86_64__)
    true;
#else
    false;
#endif

// The guard as a child, its standard output read line by line, its standard error kept
// in a file shown when it fails.
class Guard {
 public:
  Guard(std::string binary, std::string configDir, std::string markDir, std::string log)
      : binary_(std::move(binary)),
        configDir_(std::move(configDir)),
        markDir_(std::move(markDir)),
        log_(std::move(log)) {}
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() { Stop(); }

  bool Start(bool withoutConnector = false) {
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return false;
    UniqueFd readEnd(outPipe[0]);
    UniqueFd writeEnd(outPipe[1]);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // The death signal goes with a change of user: set it once root for good.
      if (!BecomeRoot() || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
        ::_exit(126);
      }
      if (withoutConnector && !RefuseNetlink()) ::_exit(126);
      const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (log >= 0) ::dup2(log, STDERR_FILENO);
      ::dup2(writeEnd.get(), STDOUT_FILENO);
      ::execl(binary_.c_str(), binary_.c_str(), "--foreground", "--config-dir", configDir_.c_str(),
              "--mark", markDir_.c_str(), static_cast<char*>(nullptr));
      std::fprintf(stderr, "cannot run %s: %s\n", binary_.c_str(), std::strerror(errno));
      ::_exit(127);
    }
    lines_.Reset(std::move(readEnd));
    if (WaitForLine("vivuve-guard: ready") == "vivuve-guard: ready") return true;
    std::fprintf(stderr,
                 "bench_guard: the guard never said ready (a full guard, not the fallback)\n");
    ShowLog();
    return false;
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

  // SIGTERM, then SIGKILL when it has not ended within the deadline.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + kDeadline;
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

 private:
  std::optional<std::string> WaitForLine(std::string_view prefix) {
    return lines_.WaitForLine(prefix, kDeadline);
  }

  void ShowLog() const {
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) std::fprintf(stderr, "  %s\n", line.c_str());
  }

  std::string binary_, configDir_, markDir_, log_;
  pid_t pid_ = -1;
  vivuve::testing::LineReader lines_;
};

// The private tmpfs: mounted over `folder` in this process's own mount namespace, so
// that nothing else on the machine sees it or its marks. Empty, or why it cannot be.
std::string PrivateTmpfs(const std::string& folder) {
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
  UniqueFd group(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY));
  if (!group.valid() || ::fanotify_mark(group.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM,
                                        FAN_OPEN_EXEC_PERM, AT_FDCWD, folder.c_str()) != 0) {
    return std::string("no fanotify exec permission events here: ") + std::strerror(errno);
  }
  return {};
}

struct Samples {
  std::vector<std::int64_t> repeated, fresh;
  int failed = 0;
};

// What the repeated execs cost the guard itself: the events it read and its CPU time.
struct GuardLoad {
  unsigned long long events = 0;
  std::int64_t cpuNs = 0;
};

// One phase of a round: a first exec of the repeated file (with the guard, it sets the
// file's ignore mark), then `repeats` timed execs of it, then `freshCount` timed execs of
// a new copy each. With the guard, the events it read during the repeated execs are
// added to `load`.
bool RunPhase(const std::string& bin, int round, int repeats, int freshCount, Guard* guard,
              Samples& samples, GuardLoad& load) {
  const std::string repeated = bin + "/zzvvtrue";
  if (!BecomeNobody()) return false;
  if (SpawnAndWait(repeated) < 0) ++samples.failed;
  std::optional<GuardCounts> before;
  if (guard) {
    if (!BecomeRoot() || !(before = guard->Counts()) || !BecomeNobody()) return false;
  }
  const std::int64_t cpuBefore = guard ? guard->CpuNs() : 0;
  for (int i = 0; i < repeats; ++i) {
    const std::int64_t took = SpawnAndWait(repeated);
    if (took < 0) {
      ++samples.failed;
    } else {
      samples.repeated.push_back(took);
    }
  }
  if (!BecomeRoot()) return false;
  if (guard) {
    load.cpuNs += guard->CpuNs() - cpuBefore;
    const std::optional<GuardCounts> after = guard->Counts();
    if (!after) return false;
    load.events += after->events - before->events;
  }
  for (int i = 0; i < freshCount; ++i) {
    const std::string copy = bin + "/zzvvfresh-" + std::to_string(round) + "-" + std::to_string(i);
    if (!CopyProgram("/usr/bin/true", copy) || !BecomeNobody()) return false;
    const std::int64_t took = SpawnAndWait(copy);
    if (!BecomeRoot()) return false;
    ::unlink(copy.c_str());
    if (took < 0) {
      ++samples.failed;
    } else {
      samples.fresh.push_back(took);
    }
  }
  return true;
}

// Starts of the listed program by nobody, each in a forked child that times its own
// execve to the refusal and leaves the time in a shared page. A start that ran leaves
// no time and a file in `out`.
struct ListedResult {
  std::vector<std::int64_t> refusedNs;
  int ran = 0;
  int otherErrors = 0;
};

std::optional<ListedResult> StartListed(const std::string& program, const std::string& out,
                                        int starts) {
  struct Slot {
    std::int64_t ns;
    int error;
  };
  const std::size_t bytes = sizeof(Slot) * static_cast<std::size_t>(starts);
  void* shared = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return std::nullopt;
  auto* slots = static_cast<Slot*>(shared);
  ListedResult result;
  if (!BecomeNobody()) return std::nullopt;
  for (int i = 0; i < starts; ++i) {
    slots[i] = Slot{-1, 0};
    std::string arg0 = program;
    std::string marker = out + "/" + std::to_string(i);
    char* argv[] = {arg0.data(), marker.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::int64_t start = bench::MonotonicNs();
      ::execve(program.c_str(), argv, environ);
      const std::int64_t end = bench::MonotonicNs();
      slots[i] = Slot{end - start, errno};
      ::_exit(127);
    }
    if (pid < 0) break;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (slots[i].ns < 0) {
      ++result.ran;
    } else if (slots[i].error != EPERM) {
      ++result.otherErrors;
    } else {
      result.refusedNs.push_back(slots[i].ns);
    }
  }
  ::munmap(shared, bytes);
  if (!BecomeRoot()) return std::nullopt;
  return result;
}

double Us(double ns) {
  return ns / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s GUARD FOLDER REPEATS FRESH LISTED\n", argv[0]);
    return 2;
  }
  const std::string guardBinary = argv[1];
  const std::string root = argv[2];
  const int repeats = std::max(1, std::atoi(argv[3]) / kRounds);
  const int fresh = std::max(1, std::atoi(argv[4]) / kRounds);
  const int listed = std::max(1, std::atoi(argv[5]));

  if (const std::string why = PrivateTmpfs(root); !why.empty()) {
    std::printf("    skipped: %s\n", why.c_str());
    return 0;
  }
  const std::string conf = root + "/conf";
  const std::string bin = root + "/bin";
  const std::string out = root + "/out";
  for (const std::string& folder : {conf, conf + "/blacklist.d", bin, out}) {
    ::mkdir(folder.c_str(), 0755);
  }
  ::chmod(out.c_str(), 0777);
  {
    std::ofstream policy(conf + "/blacklist.lst");
    policy << kListedName << "\n";
  }
  ::chmod((conf + "/blacklist.lst").c_str(), 0644);
  const std::string listedProgram = bin + "/" + kListedName;
  if (!CopyProgram("/usr/bin/true", bin + "/zzvvtrue") ||
      !CopyProgram("/usr/bin/touch", listedProgram)) {
    std::fprintf(stderr, "bench_guard: cannot copy /usr/bin/true and /usr/bin/touch\n");
    return 1;
  }
  std::ifstream hardlinks("/proc/sys/fs/protected_hardlinks");
  int protectedHardlinks = 0;
  hardlinks >> protectedHardlinks;

  Guard guard(guardBinary, conf, root, root + "/guard.log");
  Samples without, with, withoutConnector;
  GuardLoad load;
  GuardCounts firstExec;
  GuardLoad loadWithoutConnector;
  // Without the guard, with it, and (for reference) with it but without its process
  // events connector, which wakes it for every exec.
  const int kinds = kCanRefuseNetlink ? 3 : 2;
  for (int round = 0; round < kRounds; ++round) {
    // The order changes every round, so that a drift of the machine falls on each.
    for (int phase = 0; phase < kinds; ++phase) {
      const int kind = (round + phase) % kinds;
      const bool guarded = kind != 0;
      if (guarded && !guard.Start(kind == 2)) return 1;
      const bool ok =
          RunPhase(bin, round * kinds + phase, repeats, fresh, guarded ? &guard : nullptr,
                   kind == 0   ? without
                   : kind == 1 ? with
                               : withoutConnector,
                   kind == 2 ? loadWithoutConnector : load);
      if (guarded) guard.Stop();
      if (!ok) {
        std::fprintf(stderr,
                     "bench_guard: a phase failed (the guard's counts or a change of user)\n");
        return 1;
      }
    }
  }
  // The first exec of a file on its own: a fresh guard, one exec, its counts.
  if (!guard.Start()) return 1;
  {
    if (!BecomeNobody()) return 1;
    const bool ran = SpawnAndWait(bin + "/zzvvtrue") >= 0;
    if (!BecomeRoot()) return 1;
    const std::optional<GuardCounts> counts = guard.Counts();
    if (!ran || !counts) {
      std::fprintf(stderr, "bench_guard: the first exec under a fresh guard failed\n");
      return 1;
    }
    firstExec = *counts;
  }
  const std::optional<ListedResult> refused = StartListed(listedProgram, out, listed);
  guard.Stop();
  if (!refused) {
    std::fprintf(stderr, "bench_guard: the listed starts failed (a change of user)\n");
    return 1;
  }
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) ++files;

  const double repeatedWithout = bench::Median(without.repeated);
  const double repeatedWith = bench::Median(with.repeated);
  const double freshWithout = bench::Median(without.fresh);
  const double freshWith = bench::Median(with.fresh);
  const double ratio = repeatedWith / repeatedWithout;
  const double added = Us(freshWith - freshWithout);
  const double refusal = Us(bench::Median(refused->refusedNs));
  const double guarded = std::max<double>(1.0, static_cast<double>(with.repeated.size()));
  const double perExec = static_cast<double>(load.events) / guarded;

  std::printf(
      "    unlisted program (a root-owned copy of true, posix_spawn and wait by nobody),\n"
      "    %d rounds, without and with the guard in turn; %d failed execs\n",
      kRounds, without.failed + with.failed + withoutConnector.failed);
  std::printf(
      "      repeated execs of one file: median %.0f us with the guard, %.0f us without"
      " (%zu each): %.3f x   goal <= 1.05 x  %s\n",
      Us(repeatedWith), Us(repeatedWithout), with.repeated.size(), ratio,
      bench::Verdict(ratio <= 1.05));
  std::printf(
      "      first exec of a file (a new copy each): median %.0f us with the guard, %.0f us"
      " without (%zu each): %+.0f us   goal <= +100 us  %s\n",
      Us(freshWith), Us(freshWithout), with.fresh.size(), added, bench::Verdict(added <= 100.0));
  std::printf(
      "      the guard's events read: 1 first exec of a file under a fresh guard: %llu"
      " events, %llu ignore marks; then %zu repeated execs: %llu events\n",
      firstExec.events, firstExec.ignoreMarks, with.repeated.size(), load.events);
  std::printf("      events per repeated exec after the first: %.4f   goal 0  %s\n", perExec,
              bench::Verdict(load.events == 0));
  // The guard still wakes for each exec: the process events connector reports it.
  std::printf(
      "      the guard's CPU per repeated exec: %.1f us (its process events connector"
      " wakes it for each)\n",
      Us(static_cast<double>(load.cpuNs) / guarded));
  if (kinds == 3) {
    const double bare = bench::Median(withoutConnector.repeated);
    const double bareFresh = bench::Median(withoutConnector.fresh);
    std::printf(
        "      for reference, the guard without its connector (a seccomp filter refuses"
        " its netlink socket):\n"
        "        repeated execs median %.0f us: %.3f x; first exec median %.0f us: %+.0f"
        " us; its CPU per repeated exec %.1f us\n",
        Us(bare), bare / repeatedWithout, Us(bareFresh), Us(bareFresh - freshWithout),
        Us(static_cast<double>(loadWithoutConnector.cpuNs) /
           std::max<double>(1.0, static_cast<double>(withoutConnector.repeated.size()))));
  }
  if (protectedHardlinks != 1) {
    std::printf("      (fs.protected_hardlinks is not 1 here: the guard sets no ignore marks)\n");
  }
  std::printf("    listed program (a copy of touch that would leave a file), %d starts by nobody\n",
              listed);
  std::printf(
      "      execve to its EPERM: median %.0f us, maximum %.0f us (%zu refused, %d other"
      " errors)   goal median <= 100 us  %s\n",
      refusal,
      refused->refusedNs.empty() ? 0.0
                                 : Us(static_cast<double>(*std::max_element(
                                       refused->refusedNs.begin(), refused->refusedNs.end()))),
      refused->refusedNs.size(), refused->otherErrors,
      bench::Verdict(refusal <= 100.0 && !refused->refusedNs.empty()));
  std::printf("      starts that ran: %d; files the program left: %d of %d   goal 0  %s\n",
              refused->ran, files, listed, bench::Verdict(refused->ran == 0 && files == 0));
  return 0;
}
