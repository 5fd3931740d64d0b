// Process control against real processes on this machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "LinkStartedChild.h"
#include "ProcessBackend.h"
#include "ProcessBackendLinux.h"
#include "ProcessSignal.h"
#include "StartTriggers.h"
#include "TerminationLog.h"
#include "UnitProcesscontrol.h"
#include "WatchCycle.h"

extern char** environ;

namespace vivuve {
namespace {

namespace fs = std::filesystem;

// How long a process that must not have been signalled is watched after the call that
// might have signalled it: a copy of sleep ends within milliseconds of SIGTERM or SIGKILL.
constexpr std::chrono::milliseconds kWrongSignalLands{500};

// A child process running a copy of sleep under a chosen file name; killed and reaped
// when the test is done with it.
class Child {
 public:
  Child(const fs::path& exe, const std::string& argv0)
      : process_(testing::ChildProcess::Spawn(exe, {argv0, "600"})), pid_(process_.pid()) {
    WaitUntilExecuted(exe.filename().string(), argv0);
  }

  pid_t pid() const { return pid_; }

  // True once the child has ended (and reaps it); looks at least once, and goes on
  // looking until `within` has passed.
  bool Ended(std::chrono::milliseconds within = std::chrono::seconds(5)) {
    return !process_.started() || process_.Ended(within).has_value();
  }

  // True when no signal that ends it has been sent to the child so far. One that has
  // been sent makes it die and drops every later signal, so the child is stopped and
  // awaited: it stops (and is let go on) or it ends (and is reaped), no waiting for time.
  bool NeverSignalled() {
    if (!process_.started()) return false;
    if (kill(pid_, SIGSTOP) != 0) return false;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WSTOPPED) != 0) return false;
    if (info.si_code == CLD_STOPPED) {
      kill(pid_, SIGCONT);
      return true;
    }
    process_.Forget();
    return false;
  }

 private:
  void WaitUntilExecuted(const std::string& name, const std::string& argv0) {
    // posix_spawn returns before the exec is visible in /proc: wait for the new name and
    // the new arguments, which the kernel sets a moment apart.
    const std::string comm = name.substr(0, 15);
    for (int i = 0; i < 500 && process_.started(); ++i) {
      std::ifstream commFile("/proc/" + std::to_string(pid_) + "/comm");
      std::ifstream cmdlineFile("/proc/" + std::to_string(pid_) + "/cmdline");
      std::string line, arg0;
      std::getline(commFile, line);
      std::getline(cmdlineFile, arg0, '\0');
      if (line == comm && arg0 == argv0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  testing::ChildProcess process_;
  pid_t pid_;
};

// A copy of the ProcessShapes helper started with `args`; killed and reaped when the
// test is done with it (its children end with it).
class Shape {
 public:
  Shape(const fs::path& exe, std::vector<std::string> args) {
    args.insert(args.begin(), exe.filename().string());
    process_ = testing::ChildProcess::Spawn(exe, std::move(args));
    pid_ = process_.pid();
  }

  pid_t pid() const { return pid_; }

  // Waits until `holds` is true of the stat line, for up to 5 s.
  template <typename Pred>
  bool WaitForStat(Pred holds) const {
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
      std::string line;
      std::getline(in, line);
      if (!line.empty() && holds(line)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // True once it has ended (and reaps it).
  bool Ended(std::chrono::milliseconds within = std::chrono::seconds(5)) {
    return !process_.started() || process_.Ended(within).has_value();
  }

 private:
  testing::ChildProcess process_;
  pid_t pid_ = -1;
};

// The state letter and thread count of a stat line.
char StateOf(const std::string& stat) {
  return stat[stat.rfind(')') + 2];
}
std::string CommOf(const std::string& stat) {
  const auto open = stat.find('(');
  return stat.substr(open + 1, stat.rfind(')') - open - 1);
}

class LinuxProcessControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vivuve-proc-test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A copy of sleep named `name`.
  fs::path Program(const std::string& name) { return CopyOf("/bin/sleep", name); }

  // A copy of the ProcessShapes helper named `name`.
  fs::path Shapes(const std::string& name) { return CopyOf(VIVUVE_PROCESS_SHAPES, name); }

  fs::path CopyOf(const fs::path& from, const std::string& name) {
    const fs::path path = dir_ / name;
    if (!fs::exists(path)) fs::copy_file(from, path);
    return path;
  }

  static std::optional<TProcInfo> Find(const TProcInfoList& list, pid_t pid) {
    for (const auto& p : list) {
      if (p.ProcessID == static_cast<std::uint32_t>(pid)) return p;
    }
    return std::nullopt;
  }

  static TProcInfoList Snapshot() {
    TProcInfoList list;
    EXPECT_TRUE(GetProcessList(list));
    return list;
  }

  // The raw snapshot entry of `pid`, as termination receives it.
  static std::optional<SnapshotEntry> EntryOf(pid_t pid) {
    std::optional<SnapshotEntry> found;
    auto snapshot = SystemProcessBackend().CreateSnapshot();
    WalkSnapshot(snapshot.get(), [&](const SnapshotEntry& e) {
      if (e.info.ProcessID == static_cast<std::uint32_t>(pid)) found = e;
    });
    return found;
  }

  fs::path dir_;
};

TEST_F(LinuxProcessControlTest, SnapshotListsAChildWithItsNumbers) {
  Child child(Program("vvsnapshot"), "vvsnapshot");
  const auto info = Find(Snapshot(), child.pid());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ExeName, "vvsnapshot");
  EXPECT_EQ(info->ParentProcessID, static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(info->ThreadCount, 1u);
  EXPECT_EQ(info->Size, 296u);
  EXPECT_EQ(info->ModuleID, 0u);
  // 20 plus the nice value, which the child has from this test (run under nice or not).
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  EXPECT_EQ(info->BasePriority, static_cast<std::uint32_t>(20 + nice));

  // Listed in ascending PID order.
  const auto list = Snapshot();
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].ProcessID, list[i].ProcessID);
}

TEST_F(LinuxProcessControlTest, NamesAreTakenWholeFromTheKernelAndArgv0) {
  struct Case {
    const char* file;
    const char* argv0;
    const char* expected;
  };
  const Case cases[] = {
      {"a) b (c", "a) b (c", "a) b (c"},  // ")" and blanks inside
      {"vvtest-long-name-victim", "vvtest-long-name-victim", "vvtest-long-name-victim"},
      {"vvtest-long-name-other", "/some/dir/vvtest-long-name-other", "vvtest-long-name-other"},
      {"vvtest-long-name-third", "unrelated", "vvtest-long-nam"},  // argv[0] does not fit: cut name
      {"exactly15bytes_", "exactly15bytes_", "exactly15bytes_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Child child(Program(c.file), c.argv0);
    const auto info = Find(Snapshot(), child.pid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ExeName, c.expected);
  }
}

TEST_F(LinuxProcessControlTest, AProcessRunningANewProgramGetsItsNewWholeName) {
  // Both names share their first 15 bytes, all the kernel keeps of a name.
  const auto second = Program("vvtest-long-name-second");
  const fs::path shell = dir_ / "vvtest-long-name-first";
  fs::copy_file("/bin/sh", shell);
  const std::string script = "sleep 1; exec " + second.string() + " 600";
  pid_t pid = -1;
  std::string a0 = "vvtest-long-name-first", a1 = "-c", a2 = script;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  ASSERT_EQ(posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv, environ), 0);

  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool sawFirst = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto info = Find(Snapshot(), pid);
    seen = info ? info->ExeName : std::string();
    sawFirst = sawFirst || seen == "vvtest-long-name-first";
    if (seen == "vvtest-long-name-second") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(sawFirst);
  EXPECT_EQ(seen, "vvtest-long-name-second");
}

TEST_F(LinuxProcessControlTest, ZombiesAreNotListed) {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  ASSERT_GT(pid, 0);
  // Wait until it is a zombie, without reaping it.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(Find(Snapshot(), pid));
  waitpid(pid, nullptr, 0);
}

TEST_F(LinuxProcessControlTest, AProcessWhoseMainThreadEndedIsListedAndTerminated) {
  Shape shape(Shapes("vvleaderexit"), {"leader-exit"});
  // Its stat line shows the main thread's state: a zombie, yet a thread runs on.
  ASSERT_TRUE(shape.WaitForStat([](const std::string& s) { return StateOf(s) == 'Z'; }));
  const auto listed = Find(Snapshot(), shape.pid());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->ExeName, "vvleaderexit");
  EXPECT_EQ(listed->ThreadCount, 2u);

  // Its end is awaited like any other: it has not ended while its thread runs.
  const auto entry = EntryOf(shape.pid());
  ASSERT_TRUE(entry);
  {
    std::vector<UniqueFd> pidfd;
    pidfd.emplace_back(static_cast<int>(syscall(SYS_pidfd_open, shape.pid(), 0)));
    ASSERT_TRUE(pidfd[0].valid());
    EXPECT_EQ(WaitForEnds(pidfd, std::chrono::milliseconds(50)), 0u);
  }
  EXPECT_TRUE(KillProcessByName("vvleaderexit"));
  EXPECT_TRUE(shape.Ended());

  // The same through the watch cycle.
  Shape again(Shapes("vvleaderexit"), {"leader-exit"});
  ASSERT_TRUE(again.WaitForStat([](const std::string& s) { return StateOf(s) == 'Z'; }));
  KillPass pass;
  TProcInfoList list;
  pass.Run({"vvleaderexit"});
  pass.CopySnapshot(list);
  EXPECT_TRUE(again.Ended());
}

TEST_F(LinuxProcessControlTest, WaitingForEndsSeesEveryProcessEnd) {
  Child first(Program("vvwaitone"), "vvwaitone");
  Child second(Program("vvwaittwo"), "vvwaittwo");
  std::vector<UniqueFd> pidfds;
  for (pid_t pid : {first.pid(), second.pid()})
    pidfds.emplace_back(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  pidfds.emplace_back();  // skipped
  EXPECT_EQ(WaitForEnds(pidfds, std::chrono::milliseconds(20)), 0u);
  kill(first.pid(), SIGKILL);
  kill(second.pid(), SIGKILL);
  EXPECT_EQ(WaitForEnds(pidfds, std::chrono::seconds(30)), 2u);
}

TEST_F(LinuxProcessControlTest, ARenamedProcessIsFoundByItsFileNameAndShownAsItCallsItself) {
  struct Case {
    const char* file;
    std::vector<std::string> args;  // ProcessShapes arguments; none: a copy of sleep
    const char* argv0;
    const char* shown;
  };
  const Case cases[] = {
      {"vvrenamed", {"rename", "innocent"}, nullptr, "innocent"},   // prctl(PR_SET_NAME)
      {"vvtest-long-name-exec-a", {}, "other", "vvtest-long-nam"},  // exec -a other
      {"vvtest-long-name-renamed", {"rename", "innocent-long-n"}, nullptr, "innocent-long-n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::optional<Shape> shape;
    std::optional<Child> child;
    pid_t pid = -1;
    if (c.args.empty()) {
      child.emplace(Program(c.file), c.argv0);
      pid = child->pid();
    } else {
      shape.emplace(Shapes(c.file), c.args);
      pid = shape->pid();
      const std::string shown = c.shown;
      ASSERT_TRUE(shape->WaitForStat([&](const std::string& s) { return CommOf(s) == shown; }));
    }
    const auto info = Find(Snapshot(), pid);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ExeName, c.shown);  // the grid keeps the name the process shows

    EXPECT_FALSE(KillProcessByName(std::string(c.file) + "x"));
    EXPECT_TRUE(KillProcessByName(c.file));
    EXPECT_TRUE(child ? child->Ended() : shape->Ended());
  }

  // The watch cycle matches both names too.
  Shape renamed(Shapes("vvrenamedcycle"), {"rename", "innocentcycle"});
  ASSERT_TRUE(
      renamed.WaitForStat([](const std::string& s) { return CommOf(s) == "innocentcycle"; }));
  Child bystander(Program("vvbystander"), "vvbystander");
  KillPass pass;
  TProcInfoList list;
  pass.Run({"vvrenamedcycle"});
  pass.CopySnapshot(list);
  EXPECT_TRUE(renamed.Ended());
  EXPECT_TRUE(bystander.NeverSignalled());
}

TEST_F(LinuxProcessControlTest, TheFileNameIsReadAgainWhenTheProcessRunsAnotherProgram) {
  // The second program takes the first one's name: only its file tells it.
  const fs::path second = Shapes("vvsecondprogram");
  Shape shape(Shapes("vvfirstprogram"), {"exec-later", second.string(), "vvfirstprogram"});
  ASSERT_TRUE(
      shape.WaitForStat([](const std::string& s) { return CommOf(s) == "vvfirstprogram"; }));
  EXPECT_FALSE(KillProcessByName("vvsecondprogram"));  // its first program is remembered

  const std::string exeLink = "/proc/" + std::to_string(shape.pid()) + "/exe";
  bool ranSecond = false;
  for (int i = 0; i < 500 && !ranSecond; ++i) {
    std::error_code ec;
    ranSecond = fs::read_symlink(exeLink, ec) == second;
    if (!ranSecond) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ranSecond);
  ASSERT_TRUE(
      shape.WaitForStat([](const std::string& s) { return CommOf(s) == "vvfirstprogram"; }));
  EXPECT_TRUE(KillProcessByName("vvsecondprogram"));
  EXPECT_TRUE(shape.Ended());
}

TEST_F(LinuxProcessControlTest, OneCycleEndsEveryProcessOfAListedNameAndNothingElse) {
  constexpr int kChildren = 60;
  Shape parent(Shapes("vvmanychildren"), {"children", std::to_string(kChildren)});
  Child bystander(Program("vvmanybystander"), "vvmanybystander");
  std::vector<SnapshotEntry> family;
  for (int i = 0; i < 500 && family.size() != kChildren + 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    family.clear();
    auto snapshot = SystemProcessBackend().CreateSnapshot();
    WalkSnapshot(snapshot.get(), [&](const SnapshotEntry& e) {
      if (e.info.ExeName == "vvmanychildren") family.push_back(e);
    });
  }
  ASSERT_EQ(family.size(), static_cast<std::size_t>(kChildren + 1));

  KillPass pass;
  TProcInfoList list;
  pass.Run({"vvmanychildren"});
  pass.CopySnapshot(list);

  // Every one was signalled by that one call: they all end without another.
  EXPECT_TRUE(parent.Ended());
  for (const SnapshotEntry& e : family) {
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      gone = RunningProcessStartTime(e.info.ProcessID) != e.startTime;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << e.info.ProcessID;
  }
  EXPECT_TRUE(bystander.NeverSignalled());
  for (const TProcInfo& info : list) EXPECT_NE(info.ExeName, "vvmanychildren");
}

TEST_F(LinuxProcessControlTest, KillTerminatesSameNamedProcessesLastListedFirst) {
  const auto exe = Program("vvtwin");
  Child first(exe, "vvtwin");
  Child second(exe, "vvtwin");
  const auto list = Snapshot();
  const auto firstAt = std::find_if(list.begin(), list.end(), [&](auto& p) {
    return p.ProcessID == static_cast<std::uint32_t>(first.pid());
  });
  const auto secondAt = std::find_if(list.begin(), list.end(), [&](auto& p) {
    return p.ProcessID == static_cast<std::uint32_t>(second.pid());
  });
  ASSERT_NE(firstAt, list.end());
  ASSERT_NE(secondAt, list.end());
  Child& listedLast = firstAt > secondAt ? first : second;
  Child& listedFirst = firstAt > secondAt ? second : first;

  EXPECT_FALSE(KillProcessByName("VVTWIN"));  // another letter case is another name
  EXPECT_TRUE(KillProcessByName("vvtwin"));
  EXPECT_TRUE(listedLast.Ended());
  EXPECT_TRUE(listedFirst.NeverSignalled());
  EXPECT_TRUE(KillProcessByName("vvtwin"));
  EXPECT_TRUE(listedFirst.Ended());
  EXPECT_FALSE(KillProcessByName("vvtwin"));
}

TEST_F(LinuxProcessControlTest, APidThatNoLongerNamesTheSnapshotProcessIsNeverSignalled) {
  LinuxProcessBackend backend;
  {
    // The process ended after the snapshot.
    Child child(Program("vvgone"), "vvgone");
    const auto entry = EntryOf(child.pid());
    ASSERT_TRUE(entry);
    kill(child.pid(), SIGKILL);
    ASSERT_TRUE(child.Ended());
    EXPECT_EQ(backend.TerminateProcess(*entry), EndOutcome::AlreadyGone);
  }
  // Another process now holds the PID: same PID and another start time, or the same
  // start time (a PID reused within one clock tick) and another name.
  struct Case {
    const char* label;
    std::uint64_t startTimeShift;
    const char* name;  // the name the snapshot saw; nullptr: the process's own
  };
  for (const Case& c : {Case{"start time", 1, nullptr}, Case{"name", 0, "vvsomeoneelse"},
                        Case{"longer name", 0, "vvreusedx"}, Case{"shorter name", 0, "vvreuse"}}) {
    SCOPED_TRACE(c.label);
    Child child(Program("vvreused"), "vvreused");
    auto entry = EntryOf(child.pid());
    ASSERT_TRUE(entry);
    entry->startTime += c.startTimeShift;
    if (c.name != nullptr) entry->info.ExeName = c.name;
    EXPECT_EQ(backend.TerminateProcess(*entry), EndOutcome::AlreadyGone);
    EXPECT_EQ(backend.TerminateProcesses({&*entry}, std::chrono::milliseconds(0)),
              std::vector<EndOutcome>{EndOutcome::AlreadyGone});
    EXPECT_TRUE(child.NeverSignalled());
  }
  {
    // A whole name made from argv[0] still names the process the kernel calls by its
    // first 15 bytes.
    Child child(Program("vvtest-long-name-identity"), "vvtest-long-name-identity");
    const auto entry = EntryOf(child.pid());
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->info.ExeName, "vvtest-long-name-identity");
    EXPECT_EQ(backend.TerminateProcess(*entry), EndOutcome::Terminated);
    EXPECT_TRUE(child.Ended());
  }
}

TEST_F(LinuxProcessControlTest, KernelThreadsCannotBeTerminated) {
  std::optional<SnapshotEntry> kthread;
  auto snapshot = SystemProcessBackend().CreateSnapshot();
  WalkSnapshot(snapshot.get(), [&](const SnapshotEntry& e) {
    std::ifstream in("/proc/" + std::to_string(e.info.ProcessID) + "/cmdline");
    if (!kthread && e.info.ParentProcessID == 2 && in.peek() == std::ifstream::traits_type::eof())
      kthread = e;
  });
  if (!kthread) GTEST_SKIP() << "no kernel thread is visible in this PID namespace";
  LinuxProcessBackend backend;
  EXPECT_NE(backend.TerminateProcess(*kthread), EndOutcome::Terminated);
}

TEST_F(LinuxProcessControlTest, AnotherUsersProcessCannotBeTerminated) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Child child(Program("vvrootowned"), "vvrootowned");
  const auto entry = EntryOf(child.pid());
  ASSERT_TRUE(entry);
  const pid_t helper = fork();
  if (helper == 0) {
    // As "nobody", a root-owned process cannot be signalled.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    LinuxProcessBackend backend;
    _exit(backend.TerminateProcess(*entry) == EndOutcome::Refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(child.NeverSignalled());
}

TEST_F(LinuxProcessControlTest, RealTimePriorityIsStoredBitForBit) {
  const auto exe = Program("vvrealtime");
  const std::string chrt = "/usr/bin/chrt";
  if (!fs::exists(chrt)) GTEST_SKIP() << "chrt is not installed";
  pid_t pid = -1;
  std::string a0 = "chrt", a1 = "-f", a2 = "1", a3 = exe.string(), a4 = "600";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  ASSERT_EQ(posix_spawn(&pid, chrt.c_str(), nullptr, nullptr, argv, environ), 0);
  std::optional<TProcInfo> info;
  for (int i = 0; i < 200 && !(info && info->ExeName == "vvrealtime"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    info = Find(Snapshot(), pid);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!info || info->ExeName != "vvrealtime")
    GTEST_SKIP() << "real-time scheduling is not allowed here";
  EXPECT_EQ(info->BasePriority, static_cast<std::uint32_t>(-2));  // priority -1 - rt_priority
}

TEST_F(LinuxProcessControlTest, OwnExecutableAndSessionCriticalNamesAreProtected) {
  const std::string own = fs::read_symlink("/proc/self/exe").filename().string();
  EXPECT_FALSE(IsKillableProcess(own));
  EXPECT_TRUE(IsKillableProcess(own + ".bak"));
  for (const auto& name : LinuxSessionCriticalNames())
    EXPECT_FALSE(IsKillableProcess(name)) << name;
  EXPECT_TRUE(IsKillableProcess("firefox"));
}

// ---------------------------------------------------------------- the shared kill path

// The real Linux backend, counting the stop requests it is asked for.
class LinuxBackend_CountingStops : public LinuxProcessBackend {
 public:
  bool StopService(const std::string& name) override {
    stops.push_back(name);
    return false;
  }
  std::vector<std::string> stops;
};

TEST_F(LinuxProcessControlTest, AListedProcessThatEndedByItselfCountsAsEndedAndStopsNoService) {
  Child child(Program("vvendsalone"), "vvendsalone");
  const auto entry = EntryOf(child.pid());
  ASSERT_TRUE(entry);
  kill(child.pid(), SIGKILL);  // it ends between the snapshot and the signal
  ASSERT_TRUE(child.Ended());
  LinuxBackend_CountingStops backend;
  ListedNames names;
  names.Assign({"vvendsalone"}, backend);
  ListedProcessEnder ender;
  std::vector<EndOutcome> outcomes;
  EXPECT_FALSE(
      ender.End(backend, {KillTarget{&*entry, 0}}, names, std::chrono::milliseconds(0), outcomes));
  EXPECT_EQ(outcomes, std::vector<EndOutcome>{EndOutcome::AlreadyGone});
  EXPECT_TRUE(backend.stops.empty());
}

TEST_F(LinuxProcessControlTest, ThisProgramNeverEndsItselfWhateverTheBlacklistHolds) {
  // Its own names are protected; its own PID is spared under any other name too.
  char ownComm[16] = {};
  ASSERT_EQ(prctl(PR_GET_NAME, ownComm, 0, 0, 0), 0);
  ASSERT_EQ(prctl(PR_SET_NAME, "vvselfrenamed", 0, 0, 0), 0);
  const std::string ownFile = fs::read_symlink("/proc/self/exe").filename().string();
  KillPass pass;
  TProcInfoList list;
  for (int i = 0; i < 3; ++i) pass.Run({"vvselfrenamed", ownFile, ownComm});
  pass.CopySnapshot(list);
  prctl(PR_SET_NAME, ownComm, 0, 0, 0);
  EXPECT_FALSE(KillProcessByName("vvselfrenamed"));
  SUCCEED() << "still running";
}

TEST_F(LinuxProcessControlTest, AProcessFlippingItsShownNameIsEndedByItsFile) {
  Shape flipper(Shapes("vvflipper"), {"flip", "vvflip-"});
  ASSERT_TRUE(flipper.WaitForStat(
      [](const std::string& stat) { return CommOf(stat).starts_with("vvflip-"); }));
  const auto entry = EntryOf(flipper.pid());
  ASSERT_TRUE(entry);
  ASSERT_EQ(entry->fileName, "vvflipper");
  // By the time of the signal it shows another name than the snapshot saw.
  ASSERT_TRUE(flipper.WaitForStat(
      [&](const std::string& stat) { return CommOf(stat) != entry->info.ExeName; }));
  LinuxProcessBackend backend;
  EXPECT_EQ(backend.TerminateProcess(*entry), EndOutcome::Terminated);
  EXPECT_TRUE(flipper.Ended());
}

// Runs `check` in a child process as "nobody" where the test runs as root (else as
// the test's user); true when it exited 0.
template <typename Check>
bool AsOrdinaryUser(Check check) {
  const pid_t helper = fork();
  if (helper == 0) {
    if (geteuid() == 0 &&
        (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
      _exit(2);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(helper, &status, 0) != helper) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LinuxProcessControlTest, AProcessHidingItsFileIsFoundByTheNameItWasStartedUnder) {
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const fs::path hider = Shapes("vvhider");
  const fs::path plain = Program("vvplain");
  EXPECT_TRUE(AsOrdinaryUser([&] {
    // Undumpable and renamed: its file cannot be read by its own user.
    Shape hidden(hider, {"hide", "vvinnocent"});
    if (!hidden.WaitForStat([](const std::string& stat) { return CommOf(stat) == "vvinnocent"; }))
      return false;
    // An ordinary program merely started under a listed name is not taken by it.
    Child startedAs(plain, "vvhider2");
    KillPass pass;
    TProcInfoList list;
    pass.Run({"vvhider", "vvhider2"});
    pass.CopySnapshot(list);
    return hidden.Ended() && startedAs.NeverSignalled();
  }));
}

TEST_F(LinuxProcessControlTest, StartedThroughALinkTheLinksNameIsProtectedToo) {
  const fs::path link = dir_ / "vvlinkstart";
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), link);
  pid_t pid = -1;
  // This test program, which then runs RunLinkStartedChild() alone.
  std::string a0 = link.string(), a1 = kLinkStartedChildFlag, a2 = "vvlinkstart";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  ASSERT_EQ(posix_spawn(&pid, a0.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed: it ended itself";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: its shown name is killable, 2: it was acted on";
}

// The connector sees a listed start and ends it through the shared kill path, which
// records it: a plain program, and one whose main thread ends at once (its stat line
// then shows Z while its other thread runs on).
TEST_F(LinuxProcessControlTest, TheConnectorEndsAndRecordsAListedStart) {
  if (geteuid() != 0) GTEST_SKIP() << "the process events connector needs root";
  auto triggers = CreateStartTriggers();
  if (!triggers->Start() || triggers->Source() != StartTriggerSource::ProcessEvents)
    GTEST_SKIP() << "no process events connector here";
  struct RecordingLog : TerminationLog {
    void Write(const TerminationRecord& record) override { records.push_back(record); }
    std::vector<TerminationRecord> records;
  } log;
  TerminationLog* previous = SetTerminationLogForTesting(&log);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* file = nullptr;  // the program's file name, where it is not `name`
  };
  for (const Case& c :
       {Case{"vvconnplain", {"rename", "vvconnplain"}}, Case{"vvconnleader", {"leader-exit"}},
        // An unlisted program that renames itself into a listed name.
        Case{"vvconnrenamed", {"rename", "vvconnrenamed"}, "vvconnfile"}}) {
    SCOPED_TRACE(c.name);
    log.records.clear();
    triggers->SetNames(ListedNames({c.name}, ActiveProcessBackend()));
    Shape started(Shapes(c.file != nullptr ? c.file : c.name), c.args);
    const auto pid = static_cast<std::uint32_t>(started.pid());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> passNeeded;
    while (!started.Ended(std::chrono::milliseconds(1)) &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd ready{triggers->Descriptor(), POLLIN, 0};
      if (poll(&ready, 1, 50) > 0) triggers->HandleEvents(passNeeded);
    }
    EXPECT_TRUE(started.Ended(std::chrono::milliseconds(1))) << "no tick runs here";
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].kind, TerminationRecordKind::Termination);
    EXPECT_EQ(log.records[0].pid, pid);
  }
  SetTerminationLogForTesting(previous);
}

// A process renaming itself in a loop into names nobody listed wakes the connector for
// none of them: the socket filter drops those name changes in the kernel.
TEST_F(LinuxProcessControlTest, NameChangesIntoUnlistedNamesNeverReachTheConnector) {
  if (geteuid() != 0) GTEST_SKIP() << "the process events connector needs root";
  auto triggers = CreateStartTriggers();
  if (!triggers->Start() || triggers->Source() != StartTriggerSource::ProcessEvents)
    GTEST_SKIP() << "no process events connector here";
  triggers->SetNames(ListedNames({"vvfloodlisted"}, ActiveProcessBackend()));
  Shape flooder(Shapes("vvflooder"), {"flip", "vvflood-"});
  std::string seen;
  ASSERT_TRUE(flooder.WaitForStat([&](const std::string& stat) {
    seen = CommOf(stat);
    return seen.starts_with("vvflood-");
  }));
  std::vector<std::string> passNeeded;
  const auto drain = [&] {  // bounded: a flood that passes would never run dry
    pollfd ready{triggers->Descriptor(), POLLIN, 0};
    for (int read = 0; read < 100 && poll(&ready, 1, 0) > 0; ++read) {
      triggers->HandleEvents(passNeeded);
    }
  };
  drain();
  const std::uint64_t before = triggers->EventsRead();
  // Thousands of renames happen while its shown name changes twice more.
  for (int i = 0; i < 2; ++i) {
    const std::string last = seen;
    ASSERT_TRUE(flooder.WaitForStat([&](const std::string& stat) {
      seen = CommOf(stat);
      return seen != last;
    }));
  }
  drain();
  // What the rest of the machine started meanwhile may pass; the flood may not.
  EXPECT_LT(triggers->EventsRead() - before, 50u);
  EXPECT_FALSE(flooder.Ended(std::chrono::milliseconds(1)));
}

}  // namespace

int RunLinkStartedChild(const char* shownName) {
  if (IsKillableProcess(shownName)) return 1;
  KillPass pass;
  TProcInfoList list;
  pass.Run({shownName});
  pass.CopySnapshot(list);
  return KillProcessByName(shownName) ? 2 : 0;
}

}  // namespace vivuve

namespace vivuve {
namespace {

// ------------------------------------------------ side doors: the loader, a memfd, forks

// The dynamic loader this test program names in its PT_INTERP header.
std::string SystemLoader() {
  std::string loader;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_INTERP) {
            *static_cast<std::string*>(data) =
                reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            return 1;
          }
        }
        return 0;
      },
      &loader);
  return loader;
}

std::string ExeLinkOf(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The running (not zombie) processes whose kernel name is `name`'s first 15 bytes.
std::vector<pid_t> RunningProcessesNamed(const std::string& name) {
  const std::string comm = name.substr(0, 15);
  std::vector<pid_t> found;
  for (const auto& dir : fs::directory_iterator("/proc")) {
    const std::string pid = dir.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(dir.path() / "stat");
    std::string line;
    std::getline(in, line);
    if (line.empty() || CommOf(line) != comm) continue;
    if (const char state = StateOf(line); state != 'Z' && state != 'X') {
      found.push_back(std::stoi(pid));
    }
  }
  return found;
}

// True once no process named `name` runs: three walks of /proc in a row find none (a
// walk may miss a process forked while PIDs wrap around).
bool NoneNamed(const std::string& name, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  int emptyWalks = 0;
  while (emptyWalks < 3) {
    emptyWalks = RunningProcessesNamed(name).empty() ? emptyWalks + 1 : 0;
    if (emptyWalks < 3 && std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits up to `within` until `holds()`.
// Built with AddressSanitizer (GCC defines this then).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

template <typename Pred>
bool WaitFor(Pred holds, std::chrono::milliseconds within = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A command started with posix_spawn; killed and reaped when the test is done with it.
class Started {
 public:
  explicit Started(std::vector<std::string> argv)
      : process_(testing::ChildProcess::Spawn(argv[0], argv)), pid_(process_.pid()) {}

  pid_t pid() const { return pid_; }

  // True once it has ended (it is not reaped: its PID stays held).
  bool Ended(std::chrono::milliseconds within = std::chrono::seconds(5)) const {
    return WaitFor(
        [&] {
          siginfo_t info{};
          return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                 info.si_pid == pid_;
        },
        within);
  }

 private:
  testing::ChildProcess process_;
  pid_t pid_;
};

// A PID namespace of its own for processes that fork: its first process (PID 1 there)
// runs `argv` as `uid` in a child and reaps every orphan; ending it ends every process
// of the namespace, however many forked. Needs root.
class PidNamespace {
 public:
  PidNamespace(uid_t uid, std::vector<std::string> argv) {
    init_ = static_cast<pid_t>(
        syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    if (init_ != 0) return;
    const pid_t first = fork();
    if (first == 0) {
      if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    while (true) {
      if (waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) pause();
    }
  }
  ~PidNamespace() {
    if (init_ <= 0) return;
    kill(init_, SIGKILL);
    waitpid(init_, nullptr, 0);
  }
  PidNamespace(const PidNamespace&) = delete;
  PidNamespace& operator=(const PidNamespace&) = delete;

  bool started() const { return init_ > 0; }

 private:
  pid_t init_ = -1;
};

class SideDoorTest : public LinuxProcessControlTest {
 protected:
  void SetUp() override {
    LinuxProcessControlTest::SetUp();
    // Readable by nobody, who runs some of the cases.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    loader_ = SystemLoader();
  }

  // A name nothing else on the machine has.
  static std::string Unique(const std::string& stem) { return stem + std::to_string(getpid()); }

  // The ways to run the listed program `listed` (a copy of sleep) as another file, each
  // with the program file its process shows.
  struct Door {
    std::string what;
    std::vector<std::string> argv;
    std::string exeLinkStart;  // how /proc/PID/exe begins once it runs
    std::string mapped;        // a file its memory maps once the program runs
  };
  std::vector<Door> DoorsTo(const std::string& listed) {
    const std::string program = Program(listed).string();
    const std::string loaderFile = fs::canonical(loader_).string();
    return {
        {"the loader", {loader_, program, "600"}, loaderFile, program},
        {"the loader with options",
         {loader_, "--inhibit-cache", "--argv0", "vvinnocent", "--library-path", "/nonexistent",
          "--glibc-hwcaps-mask", "x86-64-v2", program, "600"},
         loaderFile,
         program},
        {"a memfd",
         {Shapes(Unique("vvmemfdrun")).string(), "memfd-exec", listed, program, "vvinnocent",
          "600"},
         "/memfd:",
         "/memfd:" + listed},
    };
  }

  // Starts `door` and waits until its process runs the program it shows.
  static std::unique_ptr<Started> Open(const Door& door) {
    auto started = std::make_unique<Started>(door.argv);
    const pid_t pid = started->pid();
    const auto runs = [&] {
      std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
      const std::string text((std::istreambuf_iterator<char>(maps)), {});
      return ExeLinkOf(pid).starts_with(door.exeLinkStart) &&
             text.find(door.mapped) != std::string::npos;
    };
    if (pid <= 0 || !WaitFor(runs)) return nullptr;
    return started;
  }

  std::string loader_;
};

TEST_F(SideDoorTest, AProgramRunThroughTheLoaderOrFromAMemfdIsMatchedByItsOwnName) {
  if (loader_.empty()) GTEST_SKIP() << "this test program names no dynamic loader";
  const std::string listed = Unique("vvsidedoor");
  // The loader run for an unlisted program: the listed name as an option's value names
  // no program.
  const Door bystanderDoor{
      "bystander",
      {loader_, "--argv0", listed, Program(Unique("vvsidebystander")).string(), "600"},
      fs::canonical(loader_).string(),
      Program(Unique("vvsidebystander")).string()};
  for (const Door& door : DoorsTo(listed)) {
    SCOPED_TRACE(door.what);
    // The walk names the process by the program it runs, as the tick and the start
    // triggers of an ordinary user see it.
    EXPECT_TRUE(AsOrdinaryUser([&] {
      const auto started = Open(door);
      const auto bystander = Open(bystanderDoor);
      if (!started || !bystander) return false;
      const auto entry = EntryOf(started->pid());
      const auto other = EntryOf(bystander->pid());
      if (!entry || !EntryHasName(*entry, listed) || !other || EntryHasName(*other, listed)) {
        return false;
      }
      KillPass pass;
      TProcInfoList list;
      pass.Run({listed});
      pass.CopySnapshot(list);
      return started->Ended() && !bystander->Ended(kWrongSignalLands);
    }));
  }
}

// The stat line of `pid`; empty when it is gone.
std::string StatLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  return line;
}

// Field `field` of a stat line, numbered as in proc(5) (the name is field 2).
std::uint64_t StatField(const std::string& stat, int field) {
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string value;
  for (int i = 3; i <= field; ++i) rest >> value;
  return std::stoull(value);
}

// True while `pid` catches SIGUSR1 (the shapes that wait for it do).
bool CatchesSigusr1(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("SigCgt:")) {
      return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGUSR1 - 1))) != 0;
    }
  }
  return false;
}

// A process the walk has seen takes a listed name without starting anew: by running a
// listed program at the very addresses its old program had (address randomization off,
// a program and arguments of the same size), or by renaming itself. The names the pass
// matches and the list shows are its names now.
TEST_F(SideDoorTest, AProcessIsMatchedAndShownByTheNamesItHasNow) {
  const std::string listed = Unique("vvlistd");
  const std::string decoy = Shapes(Unique("vvdecoy")).string();  // as long as the listed one
  const std::string listedProgram = Shapes(listed).string();
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    bool fixedAddresses;
  };
  const Case cases[] = {
      {"runs a listed program at the addresses of the old",
       {decoy, "same-shape-exec", listedProgram},
       true},
      {"renames itself into a listed name",
       {Shapes(Unique("vvrenamer")).string(), "rename-later", listed},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Started started(c.argv);
    const pid_t pid = started.pid();
    ASSERT_GT(pid, 0);
    const std::string first = fs::path(c.argv[0]).filename().string();
    std::string before;
    ASSERT_TRUE(WaitFor([&] {
      before = StatLineOf(pid);
      return !before.empty() && CommOf(before) == first && CatchesSigusr1(pid);
    }));
    if (c.fixedAddresses && (StatField(before, 9) & 0x00400000) != 0) {
      GTEST_SKIP() << "address randomization cannot be turned off here";
    }
    const auto seen = EntryOf(pid);
    ASSERT_TRUE(seen);
    ASSERT_FALSE(EntryHasName(*seen, listed));

    kill(pid, SIGUSR1);
    std::string after;
    ASSERT_TRUE(WaitFor([&] {
      after = StatLineOf(pid);
      return !after.empty() && CommOf(after) == listed &&
             (!c.fixedAddresses || (ExeLinkOf(pid) == listedProgram && CatchesSigusr1(pid)));
    }));
    if (c.fixedAddresses) {
      // Same start time, stack start and end of code: only the program differs.
      ASSERT_EQ(StatField(after, 28), StatField(before, 28)) << "the stack moved";
      ASSERT_EQ(StatField(after, 27), StatField(before, 27)) << "the code moved";
      ASSERT_EQ(StatField(after, 22), StatField(before, 22));
    }
    const auto now = EntryOf(pid);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->info.ExeName, listed);
    KillPass pass;
    TProcInfoList list;
    pass.Run({listed});
    pass.CopySnapshot(list);
    EXPECT_TRUE(started.Ended());
  }
}

// A folder below `base` whose path is longer than `length` bytes, made one name at a
// time (a path that long is refused whole), and removed with what it holds.
class DeepFolder {
 public:
  DeepFolder(const fs::path& base, std::size_t length) : path_(base.string()) {
    levels_.emplace_back(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (levels_.back().valid() && path_.size() <= length) {
      if (mkdirat(levels_.back().get(), kName, 0755) != 0) break;
      levels_.emplace_back(openat(levels_.back().get(), kName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      path_ += '/';
      path_ += kName;
    }
  }
  ~DeepFolder() {
    for (const std::string& file : files_) unlinkat(fd(), file.c_str(), 0);
    while (levels_.size() > 1) {
      levels_.pop_back();
      unlinkat(levels_.back().get(), kName, AT_REMOVEDIR);
    }
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return levels_.back().get(); }

  // A copy of `from` named `name` in the folder.
  bool Copy(const fs::path& from, const std::string& name) {
    std::ifstream in(from, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    UniqueFd out(openat(fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755));
    if (bytes.empty() || !out.valid()) return false;
    files_.push_back(name);
    return write(out.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

 private:
  static constexpr const char* kName =
      "vvdeepfolder-vvdeepfolder-vvdeepfolder-vvdeepfolder-vvdeepfolder-vvdeepfolder-"
      "vvdeepfolder-vvdeepfolder-vvdeepfolder-vvdeepfolder-vvdeepfolder-vvdeepfolder-";
  std::string path_;
  std::vector<UniqueFd> levels_;
  std::vector<std::string> files_;
};

// A program whose path is too long for the kernel to write out (4096 bytes or more)
// has no file name to read: it is named by its shown name alone, never by the name it
// was started under, whoever runs it.
TEST_F(SideDoorTest, AProgramAtAPathTooLongToReadIsNamedByItsShownNameAlone) {
  const std::string listed = Unique("vvdl");
  DeepFolder deep(dir_, 4200);
  ASSERT_GT(deep.path().size(), 4096u);
  struct Case {
    const char* what;
    std::string file;
    std::string argv0;
    bool listedByIt;
  };
  const Case cases[] = {
      {"an ordinary program started under a listed name", Unique("vvdp"), listed, false},
      {"a listed program started under another name", listed, "vvinnocent", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(deep.Copy("/bin/sleep", c.file));
    // As the tick and the start triggers of an ordinary user see it: its own process.
    EXPECT_TRUE(AsOrdinaryUser([&] {
      const pid_t pid = fork();
      if (pid == 0) {
        std::string program = "./" + c.file, a0 = c.argv0, a1 = "600";
        char* argv[] = {a0.data(), a1.data(), nullptr};
        if (fchdir(deep.fd()) == 0) execv(program.c_str(), argv);
        _exit(127);
      }
      const auto runs = [&] {
        const std::string stat = StatLineOf(pid);
        return !stat.empty() && CommOf(stat) == c.file;
      };
      bool right = pid > 0 && WaitFor(runs);
      if (const auto entry = right ? EntryOf(pid) : std::nullopt; entry) {
        right = entry->info.ExeName == c.file && entry->fileName.empty() &&
                entry->startedAsName.empty() && EntryHasName(*entry, listed) == c.listedByIt;
      } else {
        right = false;
      }
      KillPass pass;
      TProcInfoList list;
      pass.Run({listed});
      pass.CopySnapshot(list);
      bool reaped = false;
      const auto ended = [&](std::chrono::milliseconds within) {
        return WaitFor([&] { return reaped = waitpid(pid, nullptr, WNOHANG) == pid; }, within);
      };
      right = right && (c.listedByIt ? ended(std::chrono::seconds(5)) : !ended(kWrongSignalLands));
      if (pid > 0 && !reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      return right;
    }));
  }
}

// Collects what the shared kill path records.
struct RecordingLog : TerminationLog {
  RecordingLog() : previous(SetTerminationLogForTesting(this)) {}
  ~RecordingLog() override { SetTerminationLogForTesting(previous); }
  void Write(const TerminationRecord& record) override {
    if (record.kind == TerminationRecordKind::Termination && record.succeeded) {
      pids.insert(record.pid);
    }
  }
  TerminationLog* previous;
  std::set<std::uint32_t> pids;  // of the processes recorded as terminated
};

// The connector's start triggers, or why there are none here.
std::unique_ptr<StartTriggers> ConnectorTriggers(std::string& whyNot) {
  if (geteuid() != 0) {
    whyNot = "the process events connector needs root";
    return nullptr;
  }
  auto triggers = CreateStartTriggers();
  if (!triggers->Start() || triggers->Source() != StartTriggerSource::ProcessEvents) {
    whyNot = "no process events connector here";
    return nullptr;
  }
  return triggers;
}

// Lets the connector handle what it reads until `done()`, for up to 5 s.
template <typename Pred>
bool HandleUntil(StartTriggers& triggers, Pred done) {
  std::vector<std::string> passNeeded;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd ready{triggers.Descriptor(), POLLIN, 0};
    if (poll(&ready, 1, 20) > 0) triggers.HandleEvents(passNeeded);
  }
  return true;
}

TEST_F(SideDoorTest, TheConnectorEndsAndRecordsAProgramRunThroughTheLoaderOrFromAMemfd) {
  std::string whyNot;
  auto triggers = ConnectorTriggers(whyNot);
  if (!triggers) GTEST_SKIP() << whyNot;
  if (loader_.empty()) GTEST_SKIP() << "this test program names no dynamic loader";
  const std::string listed = Unique("vvconnsidedoor");
  triggers->SetNames(ListedNames({listed}, ActiveProcessBackend()));
  for (const Door& door : DoorsTo(listed)) {
    SCOPED_TRACE(door.what);
    RecordingLog log;
    Started started(door.argv);
    ASSERT_GT(started.pid(), 0);
    EXPECT_TRUE(HandleUntil(*triggers, [&] { return started.Ended(std::chrono::milliseconds(0)); }))
        << "no tick runs here";
    EXPECT_TRUE(log.pids.contains(static_cast<std::uint32_t>(started.pid())));
  }
}

TEST_F(SideDoorTest, TheConnectorEndsTheChildrenAListedProgramForkedBeforeItsEnd) {
  std::string whyNot;
  auto triggers = ConnectorTriggers(whyNot);
  if (!triggers) GTEST_SKIP() << whyNot;
  const std::string listed = Unique("vvconnfamily");
  triggers->SetNames(ListedNames({listed}, ActiveProcessBackend()));
  RecordingLog log;
  constexpr std::size_t kChildren = 3;
  // Its children are forked before the connector acts on its start, and outlive it.
  PidNamespace family(65534, {Shapes(listed).string(), "family", std::to_string(kChildren)});
  ASSERT_TRUE(family.started());
  std::vector<pid_t> members;
  ASSERT_TRUE(WaitFor([&] {
    members = RunningProcessesNamed(listed);
    return members.size() == kChildren + 1;
  }));
  EXPECT_TRUE(HandleUntil(*triggers,
                          [&] { return RunningProcessesNamed(listed).size() < members.size(); }));
  // Every one was signalled by the connector: they all end without another call.
  EXPECT_TRUE(NoneNamed(listed, std::chrono::seconds(5)))
      << RunningProcessesNamed(listed).size() << " of the family run on";
  for (const pid_t pid : members) {
    EXPECT_TRUE(log.pids.contains(static_cast<std::uint32_t>(pid))) << pid << " not recorded";
  }
}

// 16 chains side by side, a generation a millisecond: with 32768 PIDs they run through
// the numbers in a few seconds, so a walk sees generations under lower PIDs than it read
// before; and a generation seen at the start of a walk has handed on by its end unless
// it is signalled as soon as it is read.
TEST_F(SideDoorTest, OnePassEndsAForkChainOfAListedProgram) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace that holds the chain";
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "the chain's generations, each an AddressSanitizer process, do not keep up "
                    "a chain here; the plain build runs this test";
  }
  // Each generation forks and exits: the one a pass sees may have forked its heir before
  // its end. An ordinary user's pass, as the tick and the start triggers run it.
  const std::string listed = Unique("vvforkchain");
  const fs::path chain = Shapes(listed);
  constexpr int kTries = 5;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    SCOPED_TRACE(attempt);
    PidNamespace started(65534, {chain.string(), "fork-chain", "1000", "16"});
    ASSERT_TRUE(started.started());
    ASSERT_TRUE(WaitFor([&] { return !RunningProcessesNamed(listed).empty(); }));
    EXPECT_TRUE(AsOrdinaryUser([&] {
      KillPass pass;
      TProcInfoList list;
      pass.Run({listed});
      pass.CopySnapshot(list);
      // A generation the pass missed goes on forking for as long as this waits.
      return NoneNamed(listed, std::chrono::seconds(2));
    }));
  }
}

// PIDs wrap round (after 32768 on some machines, within seconds for a fork loop): a
// process started while a walk reads /proc may get a lower PID than any the walk has
// read. In a PID namespace of its own, where the next PID can be set.
TEST_F(SideDoorTest, AProcessStartedDuringAWalkUnderALowerPidIsListed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace and a /proc of its own";
  const fs::path high = Program(Unique("vvhighpid"));
  const fs::path low = Program(Unique("vvlowpid"));
  const pid_t outer = fork();
  if (outer == 0) {
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) _exit(77);
    const pid_t init = fork();  // PID 1 of the new namespace
    if (init < 0) _exit(77);
    if (init > 0) {
      int status = 0;
      waitpid(init, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      _exit(77);
    }
    // Starts `program` as the process after `lastPid`; its PID once it runs it.
    const auto startAfter = [](int lastPid, const fs::path& program) -> pid_t {
      std::ofstream next("/proc/sys/kernel/ns_last_pid");
      next << lastPid << std::flush;
      if (!next) return -1;
      next.close();
      const pid_t pid = fork();
      if (pid == 0) {
        std::string a0 = program.string(), a1 = "600";
        char* argv[] = {a0.data(), a1.data(), nullptr};
        execv(a0.c_str(), argv);
        _exit(127);
      }
      if (pid <= 0 || !WaitFor([&] { return ExeLinkOf(pid) == program.string(); })) return -1;
      return pid;
    };
    const pid_t highPid = startAfter(5000, high);
    if (highPid <= 0) _exit(77);
    LinuxProcessBackend backend;
    auto snapshot = backend.CreateSnapshot();
    SnapshotEntry entry;
    bool sawHigh = false;
    while (!sawHigh && snapshot->Next(entry)) sawHigh = entry.info.ProcessID == 5001u;
    // The walk has read the highest PID there is.
    const pid_t lowPid = startAfter(100, low);
    if (lowPid != 101) _exit(77);
    bool sawLow = false;
    while (snapshot->Next(entry)) sawLow = sawLow || entry.info.ProcessID == 101u;
    _exit(!sawHigh ? 3 : !sawLow ? 4 : 0);  // PID 1 ending ends both
  }
  int status = 0;
  ASSERT_EQ(waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no PID namespace of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the walk missed the first process, 4: the second";
}

// As the lowest PID of a PID namespace of its own, with /proc showing this user only
// their own processes: the first process the walk lists is the listed one.
TEST_F(SideDoorTest, TheFirstProcessAWalkListsIsEndedToo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace and a /proc of its own";
  const std::string listed = Unique("vvfirstlisted");
  const fs::path program = Program(listed);
  const pid_t outer = fork();
  if (outer == 0) {
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) _exit(77);
    const pid_t init = fork();  // PID 1 of the new namespace
    if (init < 0) _exit(77);
    if (init > 0) {
      int status = 0;
      waitpid(init, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2") != 0) {
      _exit(77);
    }
    // PID 2, nobody's first process: PID 1 is root's, and hidden from nobody.
    const pid_t first = fork();
    if (first == 0) {
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
      std::string a0 = listed, a1 = "600";
      char* argv[] = {a0.data(), a1.data(), nullptr};
      execv(program.c_str(), argv);
      _exit(127);
    }
    if (!WaitFor([&] { return ExeLinkOf(first) == program.string(); })) _exit(3);
    const bool passRan = AsOrdinaryUser([&] {
      KillPass pass;
      TProcInfoList list;
      pass.Run({listed});
      pass.CopySnapshot(list);
      return true;
    });
    // PID 1 ending ends whatever is left in the namespace.
    const bool ended = WaitFor([&] {
      int status = 0;
      return waitpid(first, &status, WNOHANG) == first;
    });
    _exit(passRan && ended ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no PID namespace or /proc of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "4: the listed process ran on after the pass";
}

// The services without which nobody can log in are protected names: never put on the
// list, and never ended whatever the list holds. Copies of sleep under their names, run
// and listed by nobody in a PID namespace with a /proc of its own: the machine's own
// services are out of its reach.
TEST_F(SideDoorTest, TheServicesOfLoggingInAreNeverEnded) {
  const std::vector<std::string> services = {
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
  for (const std::string& name : services) EXPECT_FALSE(IsKillableProcess(name)) << name;
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace and a /proc of its own";
  const std::string control = Unique("vvloginctl");  // listed, and ended
  std::vector<std::string> listed = services;
  listed.push_back(control);
  std::vector<fs::path> programs;
  for (const std::string& name : listed) programs.push_back(Program(name));
  const pid_t outer = fork();
  if (outer == 0) {
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) _exit(77);
    const pid_t init = fork();  // PID 1 of the new namespace
    if (init < 0) _exit(77);
    if (init > 0) {
      int status = 0;
      waitpid(init, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      _exit(77);
    }
    std::vector<pid_t> pids;
    for (const fs::path& program : programs) {
      const pid_t pid = fork();
      if (pid == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
        std::string a0 = program.filename().string(), a1 = "600";
        char* argv[] = {a0.data(), a1.data(), nullptr};
        execv(program.c_str(), argv);
        _exit(127);
      }
      if (pid <= 0 || !WaitFor([&] { return ExeLinkOf(pid) == program.string(); })) _exit(3);
      pids.push_back(pid);
    }
    const bool passRan = AsOrdinaryUser([&] {
      KillPass pass;
      TProcInfoList list;
      pass.Run(listed);
      pass.CopySnapshot(list);
      return true;
    });
    const auto ended = [&](std::size_t i, std::chrono::milliseconds within) {
      return WaitFor([&] { return waitpid(pids[i], nullptr, WNOHANG) == pids[i]; }, within);
    };
    bool right = passRan && ended(pids.size() - 1, std::chrono::seconds(5));
    for (std::size_t i = 0; i + 1 < pids.size(); ++i) {
      if (ended(i, i == 0 ? kWrongSignalLands : std::chrono::milliseconds(0))) {
        std::fprintf(stderr, "%s was ended\n", listed[i].c_str());
        right = false;
      }
    }
    _exit(right ? 0 : 4);  // PID 1 ending ends the rest
  }
  int status = 0;
  ASSERT_EQ(waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no PID namespace or /proc of its own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "4: a service was ended, or the listed control was not";
}

}  // namespace
}  // namespace vivuve
