// Start-up: one instance at a time (the real program binary), and the command line that
// asks for a hidden start.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "X11ServerView.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// A started program, killed and reaped when the test is done with it.
class Started {
 public:
  Started(Strings argv, const Strings& environment, const std::string& workingDir) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    Strings envCopy = environment;
    std::vector<char*> env;
    for (auto& e : envCopy) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Started() { Kill(); }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  pid_t pid() const { return pid_; }

  bool Running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

  // The wait status once the program has ended by itself; nothing while it runs on.
  std::optional<int> Ended(std::chrono::milliseconds within = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (Running()) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// Whether process `pid` holds a whole-file lock on a file in `dir`, as the kernel's
// lock table shows it; looking does not take or disturb the lock.
bool HoldsLockIn(pid_t pid, const fs::path& dir) {
  std::set<ino_t> inodes;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0) inodes.insert(st.st_ino);
  }
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:2a:5678 0 EOF"; waiting locks carry "->".
    std::istringstream fields(line);
    std::string id, kind, advisory, mode, device;
    long owner = 0;
    if (!(fields >> id >> kind) || kind == "->") continue;
    if (!(fields >> advisory >> mode >> owner >> device) || owner != pid) continue;
    const auto colon = device.rfind(':');
    if (colon != std::string::npos && inodes.count(std::stoull(device.substr(colon + 1))) != 0) {
      return true;
    }
  }
  return false;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds within = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The real program, each start in a working folder of its own, all sharing one private
// runtime directory.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.isValid());
    ASSERT_EQ(::chmod(runtime_.path().toLocal8Bit().constData(), 0700), 0);
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      if (var.rfind("XDG_RUNTIME_DIR=", 0) == 0 || var.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
      environment_.push_back(var);
    }
    environment_.push_back("XDG_RUNTIME_DIR=" + runtime_.path().toStdString());
    environment_.push_back("QT_QPA_PLATFORM=offscreen");
  }

  std::unique_ptr<Started> Start() {
    folders_.push_back(std::make_unique<QTemporaryDir>());
    return std::make_unique<Started>(Strings{VIVUVE_BINARY}, environment_,
                                     folders_.back()->path().toStdString());
  }
  fs::path Runtime() const { return runtime_.path().toStdString(); }

  QTemporaryDir runtime_;
  Strings environment_;
  std::vector<std::unique_ptr<QTemporaryDir>> folders_;
};

TEST_F(SingleInstanceTest, SecondStartEndsAtOnceAndTheFirstRunsOn) {
  auto first = Start();
  ASSERT_TRUE(WaitUntil([&] { return HoldsLockIn(first->pid(), Runtime()); }))
      << "the first instance never took the single-instance lock";

  auto second = Start();
  const std::optional<int> status = second->Ended();
  ASSERT_TRUE(status.has_value()) << "the second instance did not end by itself";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_TRUE(fs::is_empty(folders_.back()->path().toStdString()))
      << "the second instance touched its working folder";

  EXPECT_TRUE(first->Running());
  EXPECT_TRUE(HoldsLockIn(first->pid(), Runtime()));
}

TEST_F(SingleInstanceTest, StartAfterAKilledInstanceRuns) {
  auto first = Start();
  ASSERT_TRUE(WaitUntil([&] { return HoldsLockIn(first->pid(), Runtime()); }));
  first->Kill();  // SIGKILL: no chance to clean up

  auto next = Start();
  ASSERT_TRUE(WaitUntil([&] { return HoldsLockIn(next->pid(), Runtime()) || !next->Running(); }));
  ASSERT_TRUE(next->Running()) << "the new start ended: it took the dead instance for a live one";
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(next->Running());
}

class HiddenStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "the tray host is not running";
    ASSERT_TRUE(work_.isValid());
    previousDir_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work_.path()));
  }
  void TearDown() override { QDir::setCurrent(previousDir_); }

  QTemporaryDir work_;
  QString previousDir_;
};

// Only the first argument counts, and only "/H" or "/HIDE" in any letter case.
TEST_F(HiddenStartTest, CommandLineTable) {
  const struct {
    Strings arguments;
    bool hidden;
  } cases[] = {
      {{"/hide"}, true}, {{"/Hide"}, true},    {{"/HIDE"}, true}, {{"/h"}, true},
      {{"/H"}, true},    {{"/H", "x"}, true},  {{"-h"}, false},   {{"/HIDDEN"}, false},
      {{"/ H"}, false},  {{"x", "/H"}, false}, {{"/H "}, false},  {{}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    ProgramWindows w(c.arguments);
    EXPECT_EQ(w.form.InitialShowDone(), c.hidden);
    // A normal start shows the window at the first cycle; a hidden one leaves it hidden.
    w.form.TimerCheckProcTimer();
    EXPECT_EQ(w.form.isVisible(), !c.hidden);
  }
}

// After a hidden start nothing is loaded and nothing terminated until the user first
// shows the window; the next cycle after that terminates.
TEST_F(HiddenStartTest, BlacklistWaitsForTheFirstShowing) {
  QTemporaryDir programs;
  ASSERT_TRUE(programs.isValid());
  const std::string name = "vvhidden" + std::to_string(::getpid());
  const fs::path exe = fs::path(programs.path().toStdString()) / name;
  fs::copy_file("/bin/sleep", exe);
  std::ofstream(fs::path(work_.path().toStdString()) / "blacklist.lst", std::ios::binary)
      << name << "\r\n";
  SleepingChild child(exe);

  ProgramWindows w(Strings{"/H"});
  for (int cycle = 0; cycle < 3; ++cycle) {
    w.form.TimerCheckProcTimer();
    EXPECT_FALSE(w.form.isVisible()) << "cycle " << cycle;
  }
  EXPECT_TRUE(w.form.Blacklist().empty());
  EXPECT_TRUE(child.Running());

  w.form.ShowHidemanagerwindow1Click();  // "Show/Hide manager window" in the tray menu
  EXPECT_TRUE(w.form.isVisible());
  EXPECT_EQ(w.form.Blacklist(), Strings{name});
  EXPECT_TRUE(child.Running()) << "the activation's cycle runs before the load";

  w.form.TimerCheckProcTimer();
  EXPECT_TRUE(child.Ends());
}

// The real program on the test display: Qt takes its own options (-reverse, -style X)
// out of the command line, yet the first argument the user gave is the one examined.
// All starts run side by side, each with its own runtime and working folder and a
// blacklisted child; a normal start shows its window and terminates the child.
TEST_F(HiddenStartTest, QtOptionsDoNotShiftTheFirstArgument) {
  const struct {
    Strings arguments;
    bool hidden;
  } cases[] = {
      {{"-reverse", "/H"}, false},
      {{"/H", "-reverse"}, true},
      {{"-style", "Fusion", "/hide"}, false},
      {{"/hide", "-style", "Fusion"}, true},
  };
  X11ServerView server;
  ASSERT_TRUE(server.ok());
  QTemporaryDir programs;
  ASSERT_TRUE(programs.isValid());

  struct Run {
    std::string shown;
    bool hidden;
    std::unique_ptr<QTemporaryDir> runtime = std::make_unique<QTemporaryDir>();
    std::unique_ptr<QTemporaryDir> work = std::make_unique<QTemporaryDir>();
    std::unique_ptr<SleepingChild> child;
    std::unique_ptr<Started> program;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Run& run = runs.emplace_back();
    run.hidden = cases[i].hidden;
    for (const auto& a : cases[i].arguments) run.shown += "[" + a + "]";
    ASSERT_TRUE(run.runtime->isValid() && run.work->isValid());
    ASSERT_EQ(::chmod(run.runtime->path().toLocal8Bit().constData(), 0700), 0);
    const std::string name = "vvqtopt" + std::to_string(i) + "_" + std::to_string(::getpid());
    std::ofstream(fs::path(run.work->path().toStdString()) / "blacklist.lst", std::ios::binary)
        << name << "\r\n";
    run.child = std::make_unique<SleepingChild>(SleepCopy(programs.path().toStdString(), name));

    Strings environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      if (var.rfind("XDG_RUNTIME_DIR=", 0) == 0) continue;
      environment.push_back(var);
    }
    environment.push_back("XDG_RUNTIME_DIR=" + run.runtime->path().toStdString());
    Strings argv{VIVUVE_BINARY};
    argv.insert(argv.end(), cases[i].arguments.begin(), cases[i].arguments.end());
    run.program = std::make_unique<Started>(argv, environment, run.work->path().toStdString());
  }

  const auto windowShown = [&](Run& run) {
    return server.HasMappedTopLevel(run.program->pid(), "VivuVE ver.");
  };
  for (Run& run : runs) {
    if (run.hidden) continue;
    SCOPED_TRACE(run.shown);
    EXPECT_TRUE(WaitUntil([&] { return windowShown(run); })) << "a normal start stayed hidden";
    EXPECT_TRUE(run.child->Ends()) << "the blacklist was not loaded";
  }
  // The hidden starts have run through the same first cycles by now, and more.
  std::this_thread::sleep_for(1500ms);
  for (Run& run : runs) {
    if (!run.hidden) continue;
    SCOPED_TRACE(run.shown);
    EXPECT_TRUE(run.program->Running());
    EXPECT_FALSE(windowShown(run));
    EXPECT_TRUE(run.child->Running());
  }
}

}  // namespace
