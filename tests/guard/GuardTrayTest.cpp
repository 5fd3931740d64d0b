// The main window of an ordinary user with the real system guard: the list the user
// edits on the window is refused at exec by the guard, "Stop Watching" lifts it, the
// Options page says so, and a guard that leaves hands the watch back to the program.
//
// This program sets itself up as root before any thread runs: a mount namespace of its
// own with a private tmpfs (the only file system the guard marks), a private bus daemon
// configured like the system bus with the guard's real policy file, and the guard on it.
// Then a child of it becomes the user nobody and runs the window tests on Qt's offscreen
// platform; the root parent waits for it, and stops or starts the guard when the child
// asks, with or without fanotify permission events (a seccomp filter refusing
// fanotify_init stands in for a kernel without them). Without root or fanotify
// permission events every test says why it is skipped.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "LineReader.h"
#include "MainWindowFixture.h"
#include "PrivateSystemBus.h"
#include "PrivateTmpfs.h"
#include "RealGuardProcess.h"
#include "RunUniqueNames.h"
#include "StartTriggers.h"
#include "SystemGuardBusContract.h"
#include "UniqueFd.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr auto kDeadline = 30s;
// Of this run alone (see RunUniqueNames.h).
const std::string kListed = vivuve::testing::RunUnique("zzvvtrayguard");

// What the root parent set up, as the child sees it.
struct Setting {
  std::string skipReason;  // non-empty: no guard here, and why
  std::string programs;    // nobody's folder on the marked tmpfs; no watch covers it
  int requests = -1;       // to the parent: a line per request (see GuardHost)
  int answers = -1;        // from the parent: a byte per request, 1 when done
};
Setting setting;

// The root parent's side: the namespace, the tmpfs, the bus and the guard.
class GuardHost {
 public:
  ~GuardHost() {
    guard_.Stop();
    bus_.Stop();
  }

  // Empty when all is set, or why the tests cannot run here.
  std::string Prepare() {
    if (::geteuid() != 0) return "needs root: the guard and the user nobody";
    std::string problem = tmpfs_.Mount("vivuve-guard-tray", "mode=0755,size=32m");
    if (problem.empty()) problem = tmpfs_.ExecPermissionEventsProblem();
    if (!problem.empty()) return problem;
    root_ = tmpfs_.path();
    fs::create_directories(root_ + "/conf");
    std::ofstream(root_ + "/conf/blacklist.lst").close();
    ::chmod((root_ + "/conf").c_str(), 0755);
    ::chmod((root_ + "/conf/blacklist.lst").c_str(), 0644);
    for (const char* part : {"/programs", "/home", "/home/run"}) {
      const std::string path = root_ + part;
      if (::mkdir(path.c_str(), 0700) != 0 || ::chown(path.c_str(), kNobody, kNobody) != 0) {
        return "cannot make " + path + ": " + std::strerror(errno);
      }
    }
    ::chmod((root_ + "/programs").c_str(), 0755);
    ::chmod((root_ + "/home").c_str(), 0755);
    problem = bus_.Start();
    if (!problem.empty()) return problem;
    if (!StartGuard()) return "the guard did not start or never owned its bus name";
    return std::string();
  }

  // With `withoutPermissionEvents`, the guard runs under a seccomp filter that answers
  // fanotify_init with ENOSYS: it can then end listed programs once they run, but never
  // refuse an exec. A guard running the other way is stopped first.
  bool StartGuard(bool withoutPermissionEvents = false) {
    if (guard_.Running() && guardWithoutPermissionEvents_ == withoutPermissionEvents) return true;
    guardWithoutPermissionEvents_ = withoutPermissionEvents;
    vivuve::testing::GuardRunOptions options;
    options.busAddress = bus_.Address();
    options.refusals.fanotify = withoutPermissionEvents;
    return guard_.Start(root_ + "/conf", root_, options);
  }

  // Runs the tests in a child as nobody; answers its requests until it ends. Its exit
  // status, or 1 when it could not be run.
  int RunTestsAsNobody(const std::function<int()>& tests) {
    int requests[2];
    int answers[2];
    if (::pipe2(requests, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(requests[0]);
      ::close(answers[1]);
      setting.requests = requests[1];
      setting.answers = answers[0];
      setting.programs = root_ + "/programs";
      const std::string home = root_ + "/home";
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.Address().c_str(), 1);
      ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
      ::setenv("PATH", "/usr/bin:/bin", 1);
      if (::chdir(home.c_str()) != 0 || ::setgroups(0, nullptr) != 0 ||
          ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0) {
        ::_exit(2);
      }
      // A change of user makes the process undumpable, and the leak checker of the
      // sanitizer builds must still be able to stop its threads.
      ::prctl(PR_SET_DUMPABLE, 1);
      std::exit(tests());
    }
    ::close(requests[1]);
    ::close(answers[0]);
    vivuve::testing::LineReader lines;
    lines.Reset(vivuve::UniqueFd(requests[0]));
    vivuve::UniqueFd answer(answers[1]);
    // Each request gets its answer; the child's end of the pipe closing ends the loop.
    while (auto request = lines.WaitForLine("", std::chrono::hours(1))) {
      bool done = false;
      if (*request == "stop") {
        guard_.Stop();
        done = true;
      } else if (*request == "start") {
        done = StartGuard();
      } else if (*request == "start-without-permission-events") {
        done = StartGuard(true);
      }
      const char byte = done ? 1 : 0;
      if (::write(answer.get(), &byte, 1) != 1) break;
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }

 private:
  vivuve::testing::PrivateTmpfs tmpfs_;
  std::string root_;
  vivuve::testing::PrivateSystemBus bus_{VIVUVE_GUARD_BUS_POLICY};
  vivuve::testing::RealGuardProcess guard_{VIVUVE_GUARD_BINARY, kDeadline};
  bool guardWithoutPermissionEvents_ = false;
};

// Asks the root parent to "stop" or "start" the guard, or to
// "start-without-permission-events"; true once it has.
bool AskParent(const std::string& request) {
  const std::string line = request + "\n";
  if (::write(setting.requests, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return false;
  }
  char byte = 0;
  return ::read(setting.answers, &byte, 1) == 1 && byte == 1;
}

// Starts `path`; 0 when it ran (it is killed and reaped at once), else the error of its
// exec.
int StartError(const fs::path& path) {
  std::string argv0 = path.string();
  std::string seconds = "600";
  char* argv[] = {argv0.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, argv0.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) return error;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return 0;
}

class GuardTrayTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    if (!setting.skipReason.empty()) GTEST_SKIP() << setting.skipReason;
    ASSERT_TRUE(AskParent("start")) << "the guard could not be started";
    MainWindowFixture::SetUp();
    program_ = SleepCopy(setting.programs, kListed);
  }

  static bool GuardLineShown(TQBVForm& form) { return !form.LabelGuard->isHidden(); }

  fs::path program_;
};

// A page-0 add of a running program of the user's: the immediate cycle ends it, the
// guard takes the list and refuses the next start before it runs; "Stop Watching"
// lifts the refusal and "Start watching" brings it back. The Options page says, in one
// line, when the guard holds the list; meanwhile the folder watches rest.
TEST_F(GuardTrayTest, PageZeroAddIsRefusedBeforeStartUntilStopWatching) {
  SleepingChild running(program_);
  ASSERT_GT(running.pid(), 0) << "the program did not start before it was listed";
  ProgramWindows w;
  w.form.show();
  w.form.TimerCheckProc->stop();
  // The empty list the window starts with is no list for the guard to hold.
  QCoreApplication::processEvents();
  EXPECT_FALSE(GuardLineShown(w.form));

  w.form.SelectGridRow(w.RowOf(running.pid()));
  w.form.ToolButton1->trigger();
  ASSERT_EQ(w.form.Blacklist(), (std::vector<std::string>{kListed}));
  EXPECT_TRUE(running.Ends());
  ASSERT_TRUE(PumpEventsUntil([&] { return GuardLineShown(w.form); }))
      << "the Options page never said that the guard holds the list";
  EXPECT_EQ(w.form.LabelGuard->text().toStdString(),
            "A system guard refuses the programs on this list before they start.");
  EXPECT_EQ(w.form.LabelGuard->parentWidget(), w.form.TabSheet3);
  EXPECT_EQ(w.form.Triggers().Descriptor(), -1) << "folder watches run beside the guard";
  EXPECT_EQ(StartError(program_), EPERM);

  w.form.StopWatching1Click();  // "Stop Watching"
  ASSERT_TRUE(PumpEventsUntil([&] { return !GuardLineShown(w.form); }));
  SleepingChild unwatched(program_);
  EXPECT_GT(unwatched.pid(), 0) << "the guard still refuses after Stop Watching";
  EXPECT_TRUE(unwatched.Running());

  w.form.StopWatching1Click();  // "Start watching"
  w.form.TimerCheckProc->stop();
  ASSERT_TRUE(PumpEventsUntil([&] { return GuardLineShown(w.form); }));
  EXPECT_EQ(StartError(program_), EPERM);
}

// The guard leaves the bus: the program takes the watch back (its folder watches and its
// tick end the listed program), and a guard that comes back gets the list again.
TEST_F(GuardTrayTest, AGuardThatLeavesHandsTheWatchBackAndOneThatComesGetsTheList) {
  WriteBlacklistFile(QByteArray::fromStdString(kListed) + "\r\n");
  ProgramWindows w;
  w.form.show();
  w.form.TimerCheckProc->stop();
  ASSERT_TRUE(PumpEventsUntil([&] { return GuardLineShown(w.form); }));
  ASSERT_EQ(w.form.Triggers().Descriptor(), -1);

  ASSERT_TRUE(AskParent("stop"));
  ASSERT_TRUE(PumpEventsUntil([&] { return !GuardLineShown(w.form); }));
  EXPECT_EQ(w.form.Triggers().Source(), vivuve::StartTriggerSource::FolderWatches);
  EXPECT_NE(w.form.Triggers().Descriptor(), -1);
  SleepingChild started(program_);
  ASSERT_GT(started.pid(), 0) << "refused with no guard on the bus";
  w.form.TimerCheckProcTimer();
  EXPECT_TRUE(started.Ends());

  ASSERT_TRUE(AskParent("start"));
  ASSERT_TRUE(PumpEventsUntil([&] { return GuardLineShown(w.form); }))
      << "the list never reached the guard that came back";
  EXPECT_EQ(w.form.Triggers().Descriptor(), -1);
  EXPECT_EQ(StartError(program_), EPERM);
}

// A guard that does not refuse the list's programs before they run leaves the watch to
// the program: one without fanotify permission events (whatever it makes of the list:
// it declines it, or takes it and says so in GetStatus's mode), and one that declines
// the list with an error (a name no file can have). The Options page says nothing of a
// guard, the folder watches stay on, and they end a listed start with the watch timer
// stopped.
TEST_F(GuardTrayTest, AGuardThatDoesNotRefuseBeforeStartLeavesTheWatchHere) {
  const struct {
    const char* label;
    const char* guard;  // the request to the root parent
    QByteArray blacklist;
  } cases[] = {
      {"without permission events (a seccomp filter stands in for the kernel)",
       "start-without-permission-events", QByteArray::fromStdString(kListed) + "\r\n"},
      {"declining the list", "start", QByteArray::fromStdString(kListed) + "\r\nzzvv/declined\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (std::string_view(c.guard) == "start-without-permission-events" &&
        !vivuve::testing::kCanRefuseSystemCalls) {
      continue;  // the seccomp filter is written for x86-64
    }
    ASSERT_TRUE(AskParent(c.guard));
    WriteBlacklistFile(c.blacklist);
    ProgramWindows w;
    w.form.show();
    w.form.TimerCheckProc->stop();
    ASSERT_TRUE(PumpEventsUntil([&] { return !w.form.Guard().Pending(); }))
        << "the guard never answered the hand-over";
    EXPECT_FALSE(GuardLineShown(w.form));
    EXPECT_NE(w.form.Triggers().Descriptor(), -1)
        << "the folder watches rest with no guard to refuse";

    // The first start runs and a tick ends it, which puts its folder under the watches;
    // a start from there is then ended by them alone.
    SleepingChild first(program_);
    ASSERT_GT(first.pid(), 0) << "refused at exec";
    w.form.TimerCheckProcTimer();
    EXPECT_TRUE(first.Ends());
    SleepingChild next(program_);
    ASSERT_GT(next.pid(), 0);
    EXPECT_TRUE(PumpEventsUntil([&] { return !next.Running(); }))
        << "the folder watches did not end a listed start";
    EXPECT_FALSE(GuardLineShown(w.form));
  }
}

int RunTests(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("VivuVE");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Listing the tests needs none of the set-up.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).starts_with("--gtest_list_tests")) return RunTests(argc, argv);
  }
  GuardHost host;
  setting.skipReason = host.Prepare();
  if (!setting.skipReason.empty()) return RunTests(argc, argv);
  return host.RunTestsAsNobody([&] { return RunTests(argc, argv); });
}
