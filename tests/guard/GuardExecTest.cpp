// The system guard as it runs: the real vivuve-guard binary on a private tmpfs in a
// mount namespace of the test's own, real fanotify permission events, real execs by root
// and by the user nobody. Each case waits for a line the guard prints (ready, policy
// loaded, counts), never for a fixed time.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "LineReader.h"
#include "PrivateTmpfs.h"
#include "RealGuardProcess.h"
#include "RunUniqueNames.h"
#include "UniqueFd.h"

extern char** environ;

namespace vivuve {
namespace {

// A name of this run (see RunUniqueNames.h).
std::string N(std::string_view text) {
  return testing::RunUnique(text);
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr uid_t kDaemonUser = 1;  // a second ordinary user
constexpr auto kDeadline = 30s;

// Why the whole suite cannot run here, or empty.
std::string g_skipReason;
testing::PrivateTmpfs g_tmpfs;
std::string g_root;  // where it is mounted

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::trunc);
    out << text;
  }
  ::chmod(path.c_str(), mode);
}

void CopyProgram(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  ::chmod(to.c_str(), 0755);
}

using testing::BecomeUser;
using testing::ChildProcess;
using testing::ExecResult;

// Runs `path` with `args` as `uid` and waits for it.
ExecResult RunAs(uid_t uid, const std::string& path, const std::vector<std::string>& args = {}) {
  return testing::RunAs(uid, path, args, kDeadline);
}

bool Ran(const ExecResult& result) {
  return testing::RanAndSucceeded(result);
}

bool KilledBySigkill(std::optional<int> status) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

// The real guard on the test's policy folder.
class GuardProcess : public testing::RealGuardProcess {
 public:
  GuardProcess() : RealGuardProcess(VIVUVE_GUARD_BINARY, kDeadline) {}

  // With `withoutFanotifyOrConnector`, the guard runs under a seccomp filter that
  // answers fanotify_init with ENOSYS and a netlink socket with EPERM: a stand-in for a
  // kernel without permission events and a system without the process events connector.
  // With `notifySocket`, the guard runs as systemd starts it: without --foreground and
  // with NOTIFY_SOCKET set; its readiness then comes through that socket. Without a
  // folder to mark, every file system is marked.
  bool Start(const std::string& configDir, const std::string& markDir,
             bool withoutFanotifyOrConnector = false, const std::string& notifySocket = {}) {
    testing::GuardRunOptions options;
    options.notifySocket = notifySocket;
    options.refusals.fanotify = withoutFanotifyOrConnector;
    options.refusals.netlink = withoutFanotifyOrConnector;
    return RealGuardProcess::Start(configDir, markDir, options);
  }
};

// A socket as systemd's NOTIFY_SOCKET, bound at `path`; invalid when it cannot be had.
UniqueFd NotifySocket(const std::string& path) {
  UniqueFd notify(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!notify.valid() || path.size() >= sizeof address.sun_path) return UniqueFd();
  std::strcpy(address.sun_path, path.c_str());
  if (::bind(notify.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return UniqueFd();
  }
  return notify;
}

class GuardExecTest : public ::testing::Test {
 protected:
  // The whole test process moves to a mount namespace of its own, where a tmpfs that
  // nothing else on the machine sees is the only file system the guard marks.
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      g_skipReason = "needs root: the guard marks file systems and the tests run as nobody";
      return;
    }
    if (g_tmpfs.mounted() || !g_skipReason.empty()) return;
    g_skipReason = g_tmpfs.Mount("vivuve-guard-test", "mode=0755,size=64m");
    if (g_skipReason.empty()) g_skipReason = g_tmpfs.ExecPermissionEventsProblem();
    g_root = g_tmpfs.path();
  }

  // The folder the tmpfs is mounted on is the machine's: it goes with the suite.
  static void TearDownTestSuite() {
    g_tmpfs.Unmount();
    g_root.clear();
  }

  void SetUp() override {
    if (!g_skipReason.empty()) GTEST_SKIP() << g_skipReason;
    dir_ = g_root + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    conf_ = dir_ + "/conf";
    bin_ = dir_ + "/bin";
    out_ = dir_ + "/out";
    fs::create_directories(conf_ + "/blacklist.d");
    fs::create_directories(bin_);
    fs::create_directories(out_);
    for (const std::string& folder : {dir_, conf_, conf_ + "/blacklist.d", bin_}) {
      ::chmod(folder.c_str(), 0755);
    }
    ::chmod(out_.c_str(), 0777);
  }

  void TearDown() override {
    guard_.Stop();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void SetPolicy(const std::string& lines) { WriteFile(conf_ + "/blacklist.lst", lines); }

  // A copy of touch named `name`: when it runs, it leaves out/<marker>.
  std::string Toucher(const std::string& name) {
    const std::string path = bin_ + "/" + name;
    CopyProgram("/usr/bin/touch", path);
    return path;
  }

  ExecResult Touch(uid_t uid, const std::string& program, const std::string& marker) {
    return RunAs(uid, program, {out_ + "/" + marker});
  }

  bool Marked(const std::string& marker) { return fs::exists(out_ + "/" + marker); }

  void StartGuard(bool markAll = false) {
    ASSERT_TRUE(guard_.Start(conf_, markAll ? std::string() : g_root))
        << "the guard never said ready";
  }

  std::string dir_, conf_, bin_, out_;
  GuardProcess guard_;
};

// Who runs what, in this order: root's run of a listed name must not let the name
// through for others afterwards.
TEST_F(GuardExecTest, ListedNamesRefusedForOrdinaryUsersOnly) {
  SetPolicy(N("zzvvlisted\nsvchost.exe\nvivuve\nvivuve-guard\n"));
  struct Case {
    uid_t uid;
    std::string name;
    bool runs;
  };
  const std::vector<Case> cases = {
      {0, N("zzvvlisted"), true},         {kNobody, N("zzvvlisted"), false},
      {kNobody, N("zzvvunlisted"), true}, {kNobody, "svchost.exe", true},
      {kNobody, "vivuve", true},          {kNobody, "vivuve-guard", true},
      {kNobody, N("zzvvlisted"), false},
  };
  for (const Case& c : cases) Toucher(c.name);
  StartGuard();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string marker = "case" + std::to_string(i);
    const ExecResult result = Touch(c.uid, bin_ + "/" + c.name, marker);
    SCOPED_TRACE(c.name + " as uid " + std::to_string(c.uid));
    if (c.runs) {
      EXPECT_TRUE(Ran(result)) << "exec errno " << result.execErrno;
      EXPECT_TRUE(Marked(marker));
    } else {
      EXPECT_EQ(result.execErrno, EPERM);
      EXPECT_FALSE(Marked(marker)) << "the refused program ran";
    }
  }
}

// A name dropped into blacklist.d is refused; a file that turned unsafe keeps the policy
// in force; removing it lets the program start again.
TEST_F(GuardExecTest, PolicyReloadedWhenItsFilesChange) {
  SetPolicy("");
  const std::string program = Toucher(N("zzvvdropped"));
  StartGuard();
  EXPECT_TRUE(Ran(Touch(kNobody, program, "before")));

  const std::string dropIn = conf_ + N("/blacklist.d/zzvv.lst");
  WriteFile(dropIn, N("zzvvdropped\n"));
  ASSERT_TRUE(guard_.WaitForLine("vivuve-guard: policy loaded (1 names)"));
  EXPECT_EQ(Touch(kNobody, program, "listed").execErrno, EPERM);

  ::chmod(dropIn.c_str(), 0666);
  ASSERT_TRUE(guard_.WaitForLine("vivuve-guard: policy kept"));
  EXPECT_EQ(Touch(kNobody, program, "unsafe").execErrno, EPERM);
  EXPECT_FALSE(Marked("unsafe"));

  fs::remove(dropIn);
  ASSERT_TRUE(guard_.WaitForLine("vivuve-guard: policy loaded (0 names)"));
  EXPECT_TRUE(Ran(Touch(kNobody, program, "after")));
}

// Allowed files that skip the question later: never one another name could reach
// unasked, and none once the policy changed.
TEST_F(GuardExecTest, IgnoreMarksNeverLetAListedNameThrough) {
  SetPolicy(N("zzvvtwin\n"));
  const std::string later = Toucher(N("zzvvlater"));
  const std::string innocent = Toucher(N("zzvvinnocent"));
  const std::string twin = bin_ + N("/zzvvtwin");
  ASSERT_EQ(::link(innocent.c_str(), twin.c_str()), 0);
  StartGuard();

  EXPECT_TRUE(Ran(Touch(kNobody, innocent, "innocent")));
  EXPECT_EQ(Touch(kNobody, twin, "twin").execErrno, EPERM) << "reached through its other link";

  EXPECT_TRUE(Ran(Touch(kNobody, later, "later1")));
  EXPECT_TRUE(Ran(Touch(kNobody, later, "later2")));
  SetPolicy(N("zzvvtwin\nzzvvlater\n"));
  ASSERT_TRUE(guard_.WaitForLine("vivuve-guard: policy loaded (2 names)"));
  EXPECT_EQ(Touch(kNobody, later, "later3").execErrno, EPERM);
  EXPECT_FALSE(Marked("later3"));
}

// A trusted file root renames into a listed name runs unasked once more: the guard ends
// it as soon as it runs, and asks again from then on.
TEST_F(GuardExecTest, FileRenamedIntoListedNameAskedAgainAfterItsFirstRun) {
  SetPolicy(N("zzvvrenamedfile\n"));
  const std::string before = bin_ + N("/zzvvbeforerename");
  const std::string after = bin_ + N("/zzvvrenamedfile");
  CopyProgram("/usr/bin/sleep", before);
  StartGuard();
  EXPECT_TRUE(Ran(RunAs(kNobody, before, {"0"})));
  ASSERT_EQ(::rename(before.c_str(), after.c_str()), 0);

  const ExecResult unasked = RunAs(kNobody, after, {"1000"});
  EXPECT_TRUE(unasked.execErrno == EPERM || KilledBySigkill(unasked.status))
      << "errno " << unasked.execErrno << ", status " << unasked.status;
  EXPECT_EQ(RunAs(kNobody, after, {"1000"}).execErrno, EPERM);
}

// A name in audit.d runs for everyone and each start is recorded as one that would have
// been refused; a name in audit.d and in the refusing policy is refused.
TEST_F(GuardExecTest, AuditNamesRunAndAreRecordedUnlessAlsoRefused) {
  SetPolicy(N("zzvvauditboth\n"));
  const std::string audit = conf_ + "/audit.d";
  fs::create_directory(audit);
  ::chmod(audit.c_str(), 0755);
  WriteFile(audit + "/trial.lst", N("zzvvaudited\nzzvvauditboth\n"));
  const std::string audited = Toucher(N("zzvvaudited"));
  const std::string both = Toucher(N("zzvvauditboth"));
  StartGuard();

  EXPECT_EQ(Touch(kNobody, audited, "audited").execErrno, 0);
  EXPECT_TRUE(Marked("audited"));
  const std::optional<std::string> record =
      guard_.WaitForLine(N("vivuve-guard: Would have refused to start \"zzvvaudited\""));
  ASSERT_TRUE(record) << "no record of the audited start";
  EXPECT_NE(record->find("listed by the audit policy, let through"), std::string::npos) << *record;
  // Asked again, so recorded again: an audited file never skips the question.
  EXPECT_EQ(Touch(kNobody, audited, "audited2").execErrno, 0);
  EXPECT_FALSE(guard_.Count("ignore-marks").value_or(1) > 0) << "an audited file was marked";
  EXPECT_EQ(Touch(kNobody, both, "both").execErrno, EPERM);
  EXPECT_EQ(Touch(0, audited, "byroot").execErrno, 0);
}

// A copy of `from` at `to` with bytes of its own at its end: a content no other file on
// the machine has, so that a rule by content reaches nothing but the test's files.
void UniqueCopy(const std::string& from, const std::string& to) {
  static int copies = 0;
  CopyProgram(from, to);
  std::ofstream(to, std::ios::app) << N("zzvv-content-") << ::getpid() << "-" << ++copies;
}

// The policy line `vivuve-guard --hash FILE` prints.
std::string HashLine(const std::string& file) {
  std::string out = testing::RunCommand(0, {VIVUVE_GUARD_BINARY, "--hash", file}).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A rule by content (the line --hash prints) refuses every file of that content to
// ordinary users, whatever its name: a copy under another name and a hard link too.
// Root still runs it, a file of other content runs, and the record names the rule.
TEST_F(GuardExecTest, ContentRuleRefusesCopiesUnderAnyName) {
  const std::string original = bin_ + N("/zzvvcontentone");
  UniqueCopy("/usr/bin/touch", original);
  const std::string rule = HashLine(original);
  ASSERT_EQ(rule.rfind("sha256:", 0), 0u) << rule;
  ASSERT_EQ(rule.size(), 7u + 64u) << rule;
  const std::string copy = bin_ + N("/zzvvcontentcopy");
  CopyProgram(original, copy);
  const std::string link = bin_ + N("/zzvvcontentlink");
  ASSERT_EQ(::link(original.c_str(), link.c_str()), 0);
  const std::string other = bin_ + N("/zzvvcontentother");
  UniqueCopy("/usr/bin/touch", other);
  SetPolicy("# a program known by its content\n" + rule + "\n");
  StartGuard();

  EXPECT_EQ(Touch(kNobody, copy, "copy").execErrno, EPERM);
  EXPECT_EQ(Touch(kNobody, link, "link").execErrno, EPERM);
  EXPECT_EQ(Touch(kNobody, original, "original").execErrno, EPERM);
  EXPECT_FALSE(Marked("copy") || Marked("link") || Marked("original"));
  const std::optional<std::string> record =
      guard_.WaitForLine(N("vivuve-guard: Refused to start \"zzvvcontentcopy\""));
  ASSERT_TRUE(record);
  EXPECT_NE(record->find("its content matches a rule of the system policy (" + rule + ")"),
            std::string::npos)
      << *record;
  EXPECT_EQ(Touch(0, copy, "root").execErrno, 0);
  EXPECT_TRUE(Marked("root"));
  EXPECT_EQ(Touch(kNobody, other, "other").execErrno, 0);
  EXPECT_TRUE(Marked("other"));
  // Known now: the next start of the same unchanged file is refused without a new read.
  EXPECT_EQ(Touch(kNobody, copy, "again").execErrno, EPERM);
}

// An ordinary user's program already running when a rule of its content arrives is
// ended, and recorded as the guard's.
TEST_F(GuardExecTest, RunningCopyEndedWhenARuleOfItsContentArrives) {
  const std::string sleeper = bin_ + N("/zzvvcontentsleep");
  UniqueCopy("/usr/bin/sleep", sleeper);
  SetPolicy("");
  StartGuard();
  ChildProcess pid = ChildProcess::Fork([&]() -> int {
    BecomeUser(kNobody);
    ::execl(sleeper.c_str(), sleeper.c_str(), "1000", static_cast<char*>(nullptr));
    ::_exit(127);
  });
  ASSERT_TRUE(pid.started());
  // Running it once its program is the copy.
  const std::string exe = "/proc/" + std::to_string(pid.pid()) + "/exe";
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (fs::read_symlink(exe).string() != sleeper && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  SetPolicy(HashLine(sleeper) + "\n");
  EXPECT_TRUE(KilledBySigkill(pid.Ended(kDeadline))) << "the running copy runs on";
  EXPECT_TRUE(guard_.WaitForLine("vivuve-guard: Terminated"));
}

// Files are read a part at a time in turns between users: while one user's start of a
// large file waits for its read, another user's start of a new small file is answered.
TEST_F(GuardExecTest, OneUsersLargeFileNeverHoldsUpAnotherUsersStart) {
  const std::string rule = bin_ + N("/zzvvcontentrule");
  UniqueCopy("/usr/bin/touch", rule);
  const std::string large = bin_ + N("/zzvvcontentlarge");
  UniqueCopy("/usr/bin/true", large);
  // Sparse: no room taken on the tmpfs, and still gigabytes to read.
  ASSERT_EQ(::truncate(large.c_str(), 4LL << 30), 0);
  const std::string small = bin_ + N("/zzvvcontentsmall");
  UniqueCopy("/usr/bin/true", small);
  SetPolicy(HashLine(rule) + "\n");
  StartGuard();

  const unsigned long long before = guard_.Count("events").value_or(0);
  ChildProcess waiting = ChildProcess::Fork([&]() -> int {
    BecomeUser(kNobody);
    ::execl(large.c_str(), large.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  });
  ASSERT_TRUE(waiting.started());
  // The large file's exec is with the guard once its event was read.
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (guard_.Count("events").value_or(0) <= before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(Ran(RunAs(kDaemonUser, small))) << "the other user's start failed";
  EXPECT_TRUE(waiting.Running())
      << "the large file was read whole before the other user's start was answered";
  const std::optional<int> status = waiting.Ended(std::chrono::seconds(120));
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// Many execs of one trusted program ask the guard once: the kernel answers the rest.
TEST_F(GuardExecTest, TrustedProgramAsksOnce) {
  std::ifstream hardlinks("/proc/sys/fs/protected_hardlinks");
  int protectedHardlinks = 0;
  hardlinks >> protectedHardlinks;
  if (protectedHardlinks != 1) GTEST_SKIP() << "fs.protected_hardlinks is not 1: no ignore marks";
  SetPolicy(N("zzvvother\n"));
  std::string program = bin_ + N("/zzvvfast");
  CopyProgram("/usr/bin/true", program);
  StartGuard();
  char* argv[] = {program.data(), nullptr};
  int failed = 0;
  for (int i = 0; i < 10000; ++i) {
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  EXPECT_EQ(failed, 0);
  const std::optional<unsigned long long> events = guard_.Count("events");
  ASSERT_TRUE(events);
  EXPECT_LE(*events, 5u);

  const std::optional<int> status = guard_.Kill(SIGTERM);
  ASSERT_TRUE(status) << "the guard did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

// Listed processes that run already when the guard starts, and a process that takes a
// listed name later, are ended; root's are not.
TEST_F(GuardExecTest, RunningAndRenamedListedProcessesEnded) {
  SetPolicy(N("zzvvrunning\nzzvvrenamed\n"));
  const std::string sleeper = bin_ + N("/zzvvrunning");
  CopyProgram("/usr/bin/sleep", sleeper);
  // Ended whatever the test's outcome: root's would run on, a listed name, for good.
  ChildProcess usersSleeper = ChildProcess::Start({sleeper, "1000"}, kNobody);
  ChildProcess rootsSleeper = ChildProcess::Start({sleeper, "1000"});
  // Both run the listed program before the guard starts.
  for (const pid_t pid : {usersSleeper.pid(), rootsSleeper.pid()}) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    std::string comm;
    while (comm != N("zzvvrunning") && std::chrono::steady_clock::now() < until) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
      std::getline(in, comm);
      if (comm != N("zzvvrunning")) std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(comm, N("zzvvrunning"));
  }

  int go[2];
  int ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  ChildProcess renamer = ChildProcess::Fork([&]() -> int {
    BecomeUser(kNobody);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(1);
    ::prctl(PR_SET_NAME, N("zzvvrenamed").c_str());
    (void)!::write(ready[1], &byte, 1);
    while (true) ::pause();
  });
  ::close(go[0]);
  ::close(ready[1]);

  StartGuard();
  EXPECT_TRUE(KilledBySigkill(usersSleeper.Ended(kDeadline)))
      << "the user's listed process runs on";

  char byte = 1;
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  // The guard may end it between its rename and its word: the pipe then ends without one.
  EXPECT_GE(::read(ready[0], &byte, 1), 0);
  EXPECT_TRUE(KilledBySigkill(renamer.Ended(kDeadline))) << "the renamed process runs on";
  ::close(go[1]);
  ::close(ready[0]);

  // Root's sleeper was in every pass and every check the user's processes were in.
  EXPECT_TRUE(rootsSleeper.Running()) << "root's process was ended";
}

// Without --mark every file system is marked, those mounted later too. The guard's
// marks reach every exec on the machine while it runs: it lists only zzvv names.
TEST_F(GuardExecTest, FileSystemsMountedLaterAreMarked) {
  SetPolicy(N("zzvvmounted\n"));
  const std::string later = dir_ + "/later";
  fs::create_directories(later);
  StartGuard(true);
  ASSERT_EQ(::mount("tmpfs", later.c_str(), "tmpfs", 0, "mode=0755,size=8m"), 0)
      << std::strerror(errno);
  ASSERT_TRUE(guard_.WaitForLine("vivuve-guard: marks renewed"));
  const std::string program = later + N("/zzvvmounted");
  CopyProgram("/usr/bin/touch", program);
  EXPECT_EQ(Touch(kNobody, program, "mounted").execErrno, EPERM);
  EXPECT_FALSE(Marked("mounted"));
  guard_.Stop();
  ::umount2(later.c_str(), MNT_DETACH);
}

// Where execs cannot be refused and the connector cannot be heard, the guard says so and
// ends listed programs once a second. The kernel without them is a seccomp filter here.
TEST_F(GuardExecTest, FallbackEndsListedProgramsOnceASecond_SeccompStandsInForKernel) {
  if (!testing::kCanRefuseSystemCalls) {
    GTEST_SKIP() << "the seccomp filter of this test is written for x86-64";
  }
  SetPolicy(N("zzvvfallback\n"));
  const std::string sleeper = bin_ + N("/zzvvfallback");
  CopyProgram("/usr/bin/sleep", sleeper);
  ASSERT_TRUE(guard_.Start(conf_, g_root, true)) << "the guard never said ready";
  EXPECT_EQ(guard_.ReadyLine(), "vivuve-guard: ready (fallback)");

  ChildProcess pid = ChildProcess::Fork([&]() -> int {
    BecomeUser(kNobody);
    ::execl(sleeper.c_str(), sleeper.c_str(), "1000", static_cast<char*>(nullptr));
    ::_exit(127);
  });
  EXPECT_TRUE(KilledBySigkill(pid.Ended(kDeadline))) << "the listed program runs on";
}

// The notices the guard sent to `notify` so far, each as its text.
std::vector<std::string> NoticesSoFar(int notify) {
  std::vector<std::string> notices;
  char message[512];
  ssize_t n = 0;
  while ((n = ::recv(notify, message, sizeof message, MSG_DONTWAIT)) > 0) {
    notices.emplace_back(message, static_cast<std::size_t>(n));
  }
  return notices;
}

// Under systemd the guard says READY=1 once its marks are set (a listed program is
// refused from then on), and a line of status before it; a reload asked for by SIGHUP
// (systemctl reload) reads the policy again and says the new status.
TEST_F(GuardExecTest, ReadinessAndStatusToldToSystemdAndReloadAskedForBySighup) {
  SetPolicy(N("zzvvnotified\n"));
  const std::string program = Toucher(N("zzvvnotified"));
  const std::string socketPath = dir_ + "/notify";
  const UniqueFd notify = NotifySocket(socketPath);
  ASSERT_TRUE(notify.valid()) << "no socket at " << socketPath;

  // The ready line still comes on standard output; the notices must have come first.
  ASSERT_TRUE(guard_.Start(conf_, g_root, false, socketPath));
  const std::vector<std::string> notices = NoticesSoFar(notify.get());
  ASSERT_EQ(notices.size(), 2u) << "no status and readiness on NOTIFY_SOCKET";
  EXPECT_EQ(
      notices[0].rfind("STATUS=refusing listed programs before they run; 1 names from 1 files", 0),
      0u)
      << notices[0];
  EXPECT_NE(notices[1].find("READY=1"), std::string::npos) << notices[1];
  EXPECT_EQ(Touch(kNobody, program, "notified").execErrno, EPERM);

  SetPolicy(N("zzvvnotified\nzzvvsecond\n"));
  ASSERT_EQ(::kill(guard_.Pid(), SIGHUP), 0);
  ASSERT_TRUE(guard_.WaitForLine("vivuve-guard: reload asked for"));
  ASSERT_TRUE(guard_.WaitForLine("vivuve-guard: policy loaded (2 names)"));
  pollfd wait{notify.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())), 1);
  const std::vector<std::string> after = NoticesSoFar(notify.get());
  ASSERT_FALSE(after.empty());
  EXPECT_NE(after.back().find("STATUS=refusing listed programs before they run; 2 names"),
            std::string::npos)
      << after.back();
}

// With systemd's watchdog on, the guard pings it from its answering thread while it
// idles; a second guard on the machine refuses to start beside the first and says why.
TEST_F(GuardExecTest, WatchdogPingedAndASecondGuardRefused) {
  SetPolicy(N("zzvvwatched\n"));
  const std::string socketPath = dir_ + "/notify";
  const UniqueFd notify = NotifySocket(socketPath);
  ASSERT_TRUE(notify.valid()) << "no socket at " << socketPath;
  ::setenv("WATCHDOG_USEC", "200000", 1);
  const bool started = guard_.Start(conf_, g_root, false, socketPath);
  ::unsetenv("WATCHDOG_USEC");
  ASSERT_TRUE(started);

  int pings = 0;
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (pings < 3 && std::chrono::steady_clock::now() < until) {
    pollfd wait{notify.get(), POLLIN, 0};
    if (::poll(&wait, 1, 1000) != 1) continue;
    char message[256] = {};
    if (::recv(notify.get(), message, sizeof message - 1, 0) <= 0) break;
    if (std::string_view(message).find("WATCHDOG=1") != std::string_view::npos) ++pings;
  }
  EXPECT_EQ(pings, 3) << "the watchdog was not pinged while the guard idled";

  int errPipe[2];
  ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  ChildProcess second = ChildProcess::Fork([&]() -> int {
    ::dup2(errPipe[1], STDERR_FILENO);
    ::execl(VIVUVE_GUARD_BINARY, VIVUVE_GUARD_BINARY, "--foreground", "--config-dir", conf_.c_str(),
            "--mark", g_root.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  });
  ::close(errPipe[1]);
  testing::LineReader errors;
  errors.Reset(UniqueFd(errPipe[0]));
  EXPECT_TRUE(errors.WaitForLine("vivuve-guard: another vivuve-guard runs", kDeadline));
  const std::optional<int> status = second.Ended(kDeadline);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
  EXPECT_EQ(Touch(kNobody, Toucher(N("zzvvwatched")), "watched").execErrno, EPERM)
      << "the first guard stopped refusing";
}

// Execs are answered by a thread that does nothing else: with the guard's main loop
// stopped (its main thread alone held by ptrace, as a stall on a user's file or message
// would hold it), root's and nobody's execs are still answered, the listed one refused.
TEST_F(GuardExecTest, ExecsAreAnsweredWhileTheMainLoopIsStopped) {
  SetPolicy(N("zzvvheld\n"));
  const std::string listed = Toucher(N("zzvvheld"));
  const std::string unlisted = Toucher(N("zzvvfree"));
  StartGuard();
  const pid_t mainThread = guard_.Pid();
  ASSERT_EQ(::ptrace(PTRACE_SEIZE, mainThread, nullptr, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, mainThread, nullptr, nullptr), 0) << std::strerror(errno);
  int stop = 0;
  ASSERT_EQ(::waitpid(mainThread, &stop, __WALL), mainThread);
  ASSERT_TRUE(WIFSTOPPED(stop));

  // In a child that gives up at the deadline: an exec that waits for the stopped loop
  // would wait for ever.
  ChildProcess execs = ChildProcess::Fork([&]() -> int {
    ::alarm(static_cast<unsigned>(kDeadline.count()));
    const bool rootRan = Ran(Touch(0, unlisted, "root"));
    const bool nobodyRan = Ran(Touch(kNobody, unlisted, "nobody"));
    const bool listedRefused = Touch(kNobody, listed, "listed").execErrno == EPERM;
    ::_exit((rootRan ? 0 : 1) | (nobodyRan ? 0 : 2) | (listedRefused ? 0 : 4));
  });
  const std::optional<int> status = execs.Ended(kDeadline + 10s);
  ::ptrace(PTRACE_DETACH, mainThread, nullptr, nullptr);
  ASSERT_TRUE(status);
  EXPECT_FALSE(WIFSIGNALED(*status)) << "an exec waited for the stopped main loop";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  EXPECT_TRUE(Marked("root"));
  EXPECT_TRUE(Marked("nobody"));
  EXPECT_FALSE(Marked("listed"));
}

// A file whose path is longer than the kernel writes out has no name to ask the lists
// about: an ordinary user's exec of it is refused while a list is in force; root's runs.
TEST_F(GuardExecTest, FileWhoseNameCannotBeReadRefusedWhileAListIsInForce) {
  SetPolicy(N("zzvvdeep\n"));
  StartGuard();
  const std::string folder(200, 'd');
  ChildProcess child = ChildProcess::Fork([&]() -> int {
    // 25 folders of 200 bytes: past the 4096 bytes of a path the kernel writes out.
    if (::chdir(out_.c_str()) != 0) ::_exit(2);
    for (int i = 0; i < 25; ++i) {
      if ((::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) || ::chdir(folder.c_str()) != 0) {
        ::_exit(3);
      }
    }
    std::ifstream from("/usr/bin/true", std::ios::binary);
    std::ofstream to(N("zzvvdeep"), std::ios::binary);
    to << from.rdbuf();
    to.close();
    ::chmod(N("zzvvdeep").c_str(), 0755);
    ::symlink(N("zzvvdeep").c_str(), N("zzvvother").c_str());
    const auto run = [](uid_t uid, const std::string& path) {
      const char* name = path.c_str();
      const pid_t pid = ::fork();
      if (pid == 0) {
        BecomeUser(uid);
        ::execl(name, name, static_cast<char*>(nullptr));
        ::_exit(errno == EPERM ? 50 : 51);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
    };
    // Exit code: nobody's exec of each name, then root's, as three digits (0 ran, 5 EPERM).
    const int listed = run(kNobody, N("./zzvvdeep"));
    const int linked = run(kNobody, N("./zzvvother"));
    const int root = run(0, N("./zzvvdeep"));
    ::_exit((listed == 50 ? 1 : 0) | (linked == 50 ? 2 : 0) | (root == 0 ? 4 : 0));
  });
  const std::optional<int> status = child.Ended(kDeadline);
  ASSERT_TRUE(status && WIFEXITED(*status)) << "the child did not end";
  const int bits = WEXITSTATUS(*status);
  ASSERT_LT(bits, 8) << "the deep folders could not be made: " << bits;
  EXPECT_TRUE(bits & 1) << "nobody ran the listed program from a path too long to read";
  EXPECT_TRUE(bits & 2) << "nobody ran it through a link from a path too long to read";
  EXPECT_TRUE(bits & 4) << "root was refused";
}

// A root-owned program that anybody may write gets no ignore mark: a user could
// hard-link it under a listed name and run it unasked.
TEST_F(GuardExecTest, FileOrdinaryUsersMayWriteNeverSkipsTheQuestion) {
  std::ifstream hardlinks("/proc/sys/fs/protected_hardlinks");
  int protectedHardlinks = 0;
  hardlinks >> protectedHardlinks;
  if (protectedHardlinks != 1) GTEST_SKIP() << "fs.protected_hardlinks is not 1: no ignore marks";
  SetPolicy(N("zzvvhardlinked\n"));
  const std::string writable = Toucher(N("zzvvwritable"));
  ::chmod(writable.c_str(), 0777);
  const std::string control = Toucher(N("zzvvcontrol"));
  StartGuard();
  EXPECT_TRUE(Ran(Touch(kNobody, writable, "writable")));
  EXPECT_TRUE(Ran(Touch(kNobody, control, "control")));
  // The answered execs are marked in their order: once the control file is marked, the
  // writable one was looked at.
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  std::optional<unsigned long long> marks;
  while ((marks = guard_.Count("ignore-marks")).value_or(0) < 1 &&
         std::chrono::steady_clock::now() < until) {
    EXPECT_TRUE(Ran(Touch(kNobody, control, "control")));
  }
  ASSERT_EQ(marks, 1u) << "the control file was not marked, or the writable one was too";

  const std::string linked = out_ + N("/zzvvhardlinked");
  ChildProcess linker = ChildProcess::Fork([&]() -> int {
    BecomeUser(kNobody);
    ::_exit(::link(writable.c_str(), linked.c_str()) == 0 ? 0 : 1);
  });
  const std::optional<int> status = linker.Ended(kDeadline);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "nobody could not link the file it may write";
  EXPECT_EQ(Touch(kNobody, linked, "linked").execErrno, EPERM);
  EXPECT_FALSE(Marked("linked"));
}

// The policy folder renamed away while the guard runs keeps the last policy in force,
// with a warning.
TEST_F(GuardExecTest, PolicyFolderThatVanishesKeepsTheLastPolicy) {
  SetPolicy(N("zzvvkept\n"));
  const std::string program = Toucher(N("zzvvkept"));
  StartGuard();
  EXPECT_EQ(Touch(kNobody, program, "before").execErrno, EPERM);
  ASSERT_EQ(::rename(conf_.c_str(), (conf_ + ".away").c_str()), 0);
  ASSERT_TRUE(guard_.WaitForLine("vivuve-guard: warning: the policy folder"));
  EXPECT_EQ(Touch(kNobody, program, "after").execErrno, EPERM);
  EXPECT_FALSE(Marked("after"));
  guard_.Stop();

  // At start there is no last policy to keep: the guard runs without names.
  GuardProcess again;
  ASSERT_TRUE(again.Start(conf_, g_root));
  EXPECT_TRUE(Ran(Touch(kNobody, program, "unguarded")));
}

// The administrator's check reads the policy as the guard would, starts nothing, names
// each problem by file and line, and gives an id that is the same wherever the same
// files are.
TEST_F(GuardExecTest, CheckNamesEachProblemAndGivesThePolicyId) {
  const auto check = [](const std::string& configDir) {
    const testing::CommandOutput result =
        testing::RunCommand(0, {VIVUVE_GUARD_BINARY, "--check", "--config-dir", configDir});
    return std::make_pair(result.exitStatus, result.out);
  };

  SetPolicy(N("# site policy\nzzvvgame\nbin/zzvvpath\nzzvvgame2\n"));
  WriteFile(conf_ + "/blacklist.d/10-team.lst", N("zzvvteam\n"), 0666);
  const auto [status, out] = check(conf_);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find(conf_ + "/blacklist.lst:3: a path, not a file name\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(conf_ + "/blacklist.d/10-team.lst: "), std::string::npos) << out;
  EXPECT_NE(out.find("2 names from 1 files"), std::string::npos) << out;
  EXPECT_EQ(guard_.Pid(), -1) << "nothing was started";

  ::chmod((conf_ + "/blacklist.d/10-team.lst").c_str(), 0644);
  SetPolicy(N("# site policy\nzzvvgame\nzzvvgame2\n"));
  const auto [clean, cleanOut] = check(conf_);
  EXPECT_EQ(clean, 0) << cleanOut;
  const std::size_t at = cleanOut.find("policy id ");
  ASSERT_NE(at, std::string::npos) << cleanOut;
  const std::string id = cleanOut.substr(at, 10 + 64);

  // The same files elsewhere: the same id; one byte more: another.
  const std::string copy = dir_ + "/conf-copy";
  fs::copy(conf_, copy, fs::copy_options::recursive);
  EXPECT_NE(check(copy).second.find(id), std::string::npos);
  WriteFile(copy + "/blacklist.d/10-team.lst", N("zzvvteam2\n"));
  EXPECT_EQ(check(copy).second.find(id), std::string::npos);
}

// A guard that dies lets every exec through: the kernel allows what its group left
// unanswered and asks nobody after it is gone.
TEST_F(GuardExecTest, KilledGuardLetsEveryExecThrough) {
  SetPolicy(N("zzvvflood\n"));
  const std::string program = Toucher(N("zzvvflood"));
  StartGuard();

  // The flood: execs of the listed program as nobody, refused while the guard runs;
  // once one runs, the next 200 must all run.
  int started[2];
  ASSERT_EQ(::pipe(started), 0);
  ChildProcess flooder = ChildProcess::Fork([&]() -> int {
    ::close(started[0]);
    bool told = false;
    while (true) {
      const ExecResult result = RunAs(kNobody, program, {out_ + "/flood"});
      if (result.execErrno == 0) break;
      if (result.execErrno != EPERM) ::_exit(2);
      if (!told) {
        char byte = 1;
        (void)!::write(started[1], &byte, 1);
        told = true;
      }
    }
    for (int i = 0; i < 200; ++i) {
      if (!Ran(RunAs(kNobody, program, {out_ + "/flood"}))) ::_exit(3);
    }
    ::_exit(0);
  });
  ::close(started[1]);
  char byte = 0;
  ASSERT_EQ(::read(started[0], &byte, 1), 1) << "the flood never got a refusal";
  ::close(started[0]);

  EXPECT_TRUE(KilledBySigkill(guard_.Kill(SIGKILL)));
  const std::optional<int> flood = flooder.Ended(120s);
  ASSERT_TRUE(flood) << "execs hang after the guard died";
  EXPECT_TRUE(WIFEXITED(*flood) && WEXITSTATUS(*flood) == 0) << "status " << *flood;
  EXPECT_TRUE(Ran(Touch(kNobody, program, "afterwards")));
}

}  // namespace
}  // namespace vivuve
