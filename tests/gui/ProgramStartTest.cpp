// Start-up: one instance at a time (the real program binary), the command line that
// asks for a hidden start, and a system bus that never answers.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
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

#include "ChildProcess.h"
#include "TestSupport.h"
#include "UniqueFd.h"
#include "X11ServerView.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// A started program, killed and reaped when the test is done with it.
class Started {
 public:
  // With `ns`, the program runs in that mount namespace.
  Started(Strings argv, const Strings& environment, const std::string& workingDir, int ns = -1) {
    if (ns >= 0) {
      StartIn(argv, environment, workingDir, ns);
      return;
    }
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

  void StartIn(Strings argv, Strings environment, const std::string& workingDir, int ns) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    // Opened before entering the namespace: the build folder may lie under /tmp, /run or
    // the home folder, which are empty file systems in there.
    const int exe = ::open(args[0], O_PATH | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (exe >= 0 && ::setns(ns, CLONE_NEWNS) == 0 && ::chdir(workingDir.c_str()) == 0) {
        ::fexecve(exe, args.data(), env.data());
      }
      ::_exit(127);
    }
    if (exe >= 0) ::close(exe);
  }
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

// A private mount namespace, held by a child that waits in it, in which /run, /tmp and
// the user's home are empty file systems of their own. The program's instances run in
// it: the lock places they choose are the real ones, yet no other run on this machine
// shares them. Making it needs root.
class PrivateMounts {
 public:
  // With `privateTmp` false, /tmp is the machine's own.
  explicit PrivateMounts(bool privateTmp = true) {
    const passwd* user = ::getpwuid(::geteuid());
    home_ = user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
    int ready[2];
    if (home_.empty() || ::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      bool ok = ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0 &&
                ::mkdir("/run/user", 0755) == 0 &&
                (!privateTmp || ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0) &&
                ::mount("tmpfs", home_.c_str(), "tmpfs", 0, "mode=0700") == 0;
      if (ok && ::write(ready[1], "1", 1) == 1) ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ready_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (ready_)
      ns_.reset(
          ::open(("/proc/" + std::to_string(pid_) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC));
  }
  ~PrivateMounts() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  bool ready() const { return ready_ && ns_.valid(); }
  int ns() const { return ns_.get(); }
  const std::string& home() const { return home_; }
  // Makes the user's private runtime folder /run/user/<uid> in the namespace.
  bool MakeRuntimeDir() const {
    const fs::path dir = Inside("/run/user/" + std::to_string(::geteuid()));
    return ::mkdir(dir.c_str(), 0700) == 0 && ::chmod(dir.c_str(), 0700) == 0;
  }
  // A path of the namespace, as seen from outside it.
  fs::path Inside(const std::string& path) const {
    return "/proc/" + std::to_string(pid_) + "/root" + path;
  }

 private:
  std::string home_;
  pid_t pid_ = -1;
  bool ready_ = false;
  vivuve::UniqueFd ns_;
};

// The real program started in the private namespace, each start in a working folder of
// its own.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root: the lock places are tried in a private mount namespace";
    }
    mounts_ = std::make_unique<PrivateMounts>();
    ASSERT_TRUE(mounts_->ready()) << "no private mount namespace could be made here";
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      if (var.rfind("XDG_RUNTIME_DIR=", 0) == 0 || var.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
      environment_.push_back(var);
    }
    environment_.push_back("QT_QPA_PLATFORM=offscreen");
    uid_ = std::to_string(::geteuid());
  }

  // Starts the program; with `xdgRuntimeDir`, that variable is set to a private folder
  // of the user's that is not the runtime folder; with `blacklist`, its working folder
  // holds a blacklist.lst of that text.
  std::unique_ptr<Started> Start(bool xdgRuntimeDir = false, const std::string& lockDir = {},
                                 const std::string& blacklist = {}) {
    const std::string work = "/tmp/work" + std::to_string(starts_++);
    fs::create_directory(Inside(work));
    if (!blacklist.empty()) {
      std::ofstream(Inside(work + "/blacklist.lst"), std::ios::binary) << blacklist;
    }
    Strings environment = environment_;
    if (xdgRuntimeDir) {
      fs::create_directory(Inside("/tmp/xdg"));
      ::chmod(Inside("/tmp/xdg").c_str(), 0700);
      environment.push_back("XDG_RUNTIME_DIR=/tmp/xdg");
    }
    if (!lockDir.empty()) environment.push_back("VIVUVE_LOCK_DIR=" + lockDir);
    lastWork_ = Inside(work);
    return std::make_unique<Started>(Strings{VIVUVE_BINARY}, environment, work, mounts_->ns());
  }
  fs::path Inside(const std::string& path) const { return mounts_->Inside(path); }
  fs::path RuntimeDir() const { return Inside("/run/user/" + uid_); }
  fs::path HomeLockDir() const { return Inside(mounts_->home() + "/.local/state/vivuve"); }
  void MakeRuntimeDir() const { ASSERT_TRUE(mounts_->MakeRuntimeDir()); }

  std::unique_ptr<PrivateMounts> mounts_;
  Strings environment_;
  std::string uid_;
  int starts_ = 0;
  fs::path lastWork_;
};

// A second start ends at once, whether or not XDG_RUNTIME_DIR is set for either.
TEST_F(SingleInstanceTest, SecondStartEndsAtOnceAndTheFirstRunsOn) {
  MakeRuntimeDir();
  const struct {
    bool firstXdg, secondXdg;
  } cases[] = {{false, false}, {false, true}, {true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("XDG_RUNTIME_DIR set: first ") + (c.firstXdg ? "yes" : "no") +
                 ", second " + (c.secondXdg ? "yes" : "no"));
    auto first = Start(c.firstXdg);
    ASSERT_TRUE(WaitUntil([&] { return HoldsLockIn(first->pid(), RuntimeDir()); }))
        << "the first instance never took the lock in the user's runtime folder";

    auto second = Start(c.secondXdg);
    const std::optional<int> status = second->Ended();
    ASSERT_TRUE(status.has_value()) << "the second instance did not end by itself";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_TRUE(fs::is_empty(lastWork_)) << "the second instance touched its working folder";

    EXPECT_TRUE(first->Running());
    EXPECT_TRUE(HoldsLockIn(first->pid(), RuntimeDir()));
  }
}

TEST_F(SingleInstanceTest, StartAfterAKilledInstanceRuns) {
  MakeRuntimeDir();
  auto first = Start();
  ASSERT_TRUE(WaitUntil([&] { return HoldsLockIn(first->pid(), RuntimeDir()); }));
  first->Kill();  // SIGKILL: no chance to clean up

  // A blacklisted program for the new start: its end shows that the start got past its
  // lock to the work of a running instance.
  QTemporaryDir programs;
  ASSERT_TRUE(programs.isValid());
  const std::string name = "vvafterkill" + std::to_string(::getpid());
  SleepingChild child(SleepCopy(programs.path().toStdString(), name));
  auto next = Start(false, {}, name + "\r\n");
  ASSERT_TRUE(
      WaitUntil([&] { return HoldsLockIn(next->pid(), RuntimeDir()) || !next->Running(); }));
  ASSERT_TRUE(next->Running()) << "the new start ended: it took the dead instance for a live one";
  EXPECT_TRUE(child.Ends()) << "the new start never ended its blacklisted program";
  EXPECT_TRUE(next->Running());
  EXPECT_TRUE(HoldsLockIn(next->pid(), RuntimeDir()));
}

// VIVUVE_LOCK_DIR asks for a separate instance on purpose, but only with a private
// folder of the user's; any other folder there is not taken.
TEST_F(SingleInstanceTest, LockDirAskedForOnPurpose) {
  MakeRuntimeDir();
  auto first = Start();
  ASSERT_TRUE(WaitUntil([&] { return HoldsLockIn(first->pid(), RuntimeDir()); }));

  fs::create_directory(Inside("/tmp/open"));
  ::chmod(Inside("/tmp/open").c_str(), 0755);
  auto refused = Start(false, "/tmp/open");
  EXPECT_TRUE(refused->Ended().has_value()) << "a folder others may enter was taken";
  EXPECT_TRUE(fs::is_empty(Inside("/tmp/open")));

  fs::create_directory(Inside("/tmp/own"));
  ::chmod(Inside("/tmp/own").c_str(), 0700);
  auto separate = Start(false, "/tmp/own");
  EXPECT_TRUE(WaitUntil([&] { return HoldsLockIn(separate->pid(), Inside("/tmp/own")); }));
  EXPECT_TRUE(first->Running());
}

// Without a runtime folder the lock goes under the home. What another user leaves in
// /tmp, where a lock might be looked for, neither blocks the start nor lets a second
// instance run.
TEST_F(SingleInstanceTest, NoRuntimeFolderAndPlantsInTmp) {
  constexpr uid_t kOtherUser = 65534;
  const std::string planted = "/tmp/vivuve-" + uid_;
  const struct {
    const char* label;
    std::function<void()> plant;
  } cases[] = {{"nothing planted", [] {}},
               {"another user's folder",
                [&] {
                  fs::create_directory(Inside(planted));
                  ::chmod(Inside(planted).c_str(), 0700);
                  ASSERT_EQ(::chown(Inside(planted).c_str(), kOtherUser, kOtherUser), 0);
                }},
               {"a symbolic link",
                [&] {
                  fs::create_directory(Inside("/tmp/theirs"));
                  ::chmod(Inside("/tmp/theirs").c_str(), 0777);
                  fs::create_directory_symlink("/tmp/theirs", Inside(planted));
                  ASSERT_EQ(::lchown(Inside(planted).c_str(), kOtherUser, kOtherUser), 0);
                }},
               {"a file", [&] { std::ofstream(Inside(planted)) << "x"; }},
               {"a folder of mode 0755", [&] {
                  fs::create_directory(Inside(planted));
                  ::chmod(Inside(planted).c_str(), 0755);
                }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(Inside(planted));
    fs::remove_all(Inside("/tmp/theirs"));
    ASSERT_NO_FATAL_FAILURE(c.plant());

    auto first = Start();
    ASSERT_TRUE(WaitUntil([&] {
      return (fs::exists(HomeLockDir()) && HoldsLockIn(first->pid(), HomeLockDir())) ||
             !first->Running();
    }));
    ASSERT_TRUE(first->Running()) << "the first start did not run";
    auto second = Start(true);
    const std::optional<int> status = second->Ended();
    ASSERT_TRUE(status.has_value()) << "a second instance runs";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  }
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
  // The tray says what is true meanwhile: nothing is terminated yet.
  const auto thirdLine = [&] {
    EXPECT_EQ(w.form.BalloonHint(), QString::fromStdString(w.form.TrayText()));
    EXPECT_EQ(w.form.TrayIcon->toolTip(), QString::fromStdString(w.form.TrayText()));
    return QString::fromStdString(w.form.TrayText()).split('\n').value(2).toStdString();
  };
  EXPECT_EQ(thirdLine(), "Nothing is terminated until the window is shown");

  w.form.ShowHidemanagerwindow1Click();  // "Show/Hide manager window" in the tray menu
  EXPECT_TRUE(w.form.isVisible());
  EXPECT_EQ(w.form.Blacklist(), Strings{name});
  EXPECT_TRUE(child.Running()) << "the activation's cycle runs before the load";

  w.form.TimerCheckProcTimer();
  EXPECT_TRUE(child.Ends());
  EXPECT_EQ(thirdLine(), "Process watching enabled");
  // Hidden again, it goes on terminating, and says so.
  w.form.ShowHidemanagerwindow1Click();
  w.form.TimerCheckProcTimer();
  EXPECT_FALSE(w.form.isVisible());
  EXPECT_EQ(thirdLine(), "Process watching enabled");
}

// A second start while the first runs hidden: the second ends at once, as before, and
// the first shows its window.
TEST_F(HiddenStartTest, ASecondStartShowsTheRunningProgramsWindow) {
  X11ServerView server;
  ASSERT_TRUE(server.ok());
  QTemporaryDir lock;  // private to the user, as the lock's folder must be
  QTemporaryDir work;
  ASSERT_TRUE(lock.isValid() && work.isValid());
  ASSERT_EQ(::chmod(lock.path().toLocal8Bit().constData(), 0700), 0);
  Strings environment;
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  environment.push_back("VIVUVE_LOCK_DIR=" + lock.path().toStdString());

  Started first({VIVUVE_BINARY, "/H"}, environment, work.path().toStdString());
  ASSERT_TRUE(WaitUntil([&] {
    return (HoldsLockIn(first.pid(), lock.path().toStdString()) &&
            server.HasAnyWindow(first.pid())) ||
           !first.Running();
  }));
  ASSERT_TRUE(first.Running()) << "the first start ended";
  const auto windowShown = [&] { return server.HasMappedTopLevel(first.pid(), "VivuVE ver."); };
  EXPECT_FALSE(windowShown()) << "a hidden start showed its window";

  for (const char* when : {"hidden", "already shown"}) {
    SCOPED_TRACE(when);
    Started second({VIVUVE_BINARY}, environment, work.path().toStdString());
    const std::optional<int> status = second.Ended();
    ASSERT_TRUE(status.has_value()) << "the second start did not end by itself";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_TRUE(WaitUntil(windowShown, 15s)) << "the running program's window was not shown";
    EXPECT_TRUE(first.Running());
  }
}

// --help and --version are answered on standard output without a display (and without
// the single-instance lock), and the program ends with exit code 0.
TEST(CommandLineTest, HelpAndVersionNeedNoDisplay) {
  QTemporaryDir lock;
  ASSERT_TRUE(lock.isValid());
  ASSERT_EQ(::chmod(lock.path().toLocal8Bit().constData(), 0700), 0);
  const std::string version = "VivuVE " + std::to_string(VIVUVE_VERSION_MAJOR) + "." +
                              std::to_string(VIVUVE_VERSION_MINOR) + "." +
                              std::to_string(VIVUVE_VERSION_RELEASE) + "." +
                              std::to_string(VIVUVE_VERSION_BUILD) + "\n";
  const struct {
    Strings arguments;
    std::string begins;
  } cases[] = {
      {{"--help"}, "Usage: vivuve [/H | /HIDE]\n"},
      {{"/H", "--help"}, "Usage: vivuve [/H | /HIDE]\n"},
      {{"--version"}, version},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    Strings argv{VIVUVE_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // No display of any kind, and a lock folder of the test's own.
    Strings environment{"PATH=/usr/bin:/bin", "HOME=" + lock.path().toStdString(),
                        "VIVUVE_LOCK_DIR=" + lock.path().toStdString()};
    std::vector<char*> env;
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);
    std::string printed;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(printed.substr(0, c.begins.size()), c.begins) << printed;
    EXPECT_TRUE(fs::is_empty(lock.path().toStdString())) << "the lock was taken";
  }
}

// The real program on the test display: Qt takes its own options (-reverse, -style X)
// out of the command line, yet the first argument the user gave is the one examined.
// All starts run side by side, each with its own working folder, a private mount
// namespace (so that each has a single-instance lock of its own) and a blacklisted
// child; a normal start shows its window and terminates the child.
TEST_F(HiddenStartTest, QtOptionsDoNotShiftTheFirstArgument) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the starts run side by side, each in a private mount "
                    "namespace with a single-instance lock of its own";
  }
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
    std::unique_ptr<PrivateMounts> mounts = std::make_unique<PrivateMounts>(false);
    std::unique_ptr<QTemporaryDir> work = std::make_unique<QTemporaryDir>();
    std::unique_ptr<SleepingChild> child;
    std::unique_ptr<Started> program;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Run& run = runs.emplace_back();
    run.hidden = cases[i].hidden;
    for (const auto& a : cases[i].arguments) run.shown += "[" + a + "]";
    ASSERT_TRUE(run.mounts->ready() && run.work->isValid());
    ASSERT_TRUE(run.mounts->MakeRuntimeDir());
    const std::string name = "vvqtopt" + std::to_string(i) + "_" + std::to_string(::getpid());
    std::ofstream(fs::path(run.work->path().toStdString()) / "blacklist.lst", std::ios::binary)
        << name << "\r\n";
    run.child = std::make_unique<SleepingChild>(SleepCopy(programs.path().toStdString(), name));

    Strings environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      environment.push_back(var);
    }
    Strings argv{VIVUVE_BINARY};
    argv.insert(argv.end(), cases[i].arguments.begin(), cases[i].arguments.end());
    run.program = std::make_unique<Started>(argv, environment, run.work->path().toStdString(),
                                            run.mounts->ns());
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
  for (Run& run : runs) {
    if (!run.hidden) continue;
    SCOPED_TRACE(run.shown);
    // Up and running: its tray icon is on the display.
    EXPECT_TRUE(WaitUntil([&] { return server.HasAnyWindow(run.program->pid()); }))
        << "a hidden start never came up";
    // Its first cycles come within a few seconds: one that showed the window or ended the
    // child would have done so by then.
    EXPECT_FALSE(WaitUntil(
        [&] { return windowShown(run) || !run.child->Running() || !run.program->Running(); }, 3s));
    EXPECT_TRUE(run.program->Running());
    EXPECT_FALSE(windowShown(run));
    EXPECT_TRUE(run.child->Running());
  }
}

// A system bus that accepts connections and never answers: a listening socket nobody
// serves. The first connection is accepted (and kept, unanswered); the others wait in
// the backlog, just as unanswered.
class SilentSystemBus {
 public:
  explicit SilentSystemBus(const fs::path& path)
      : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (!listener_.valid() || p.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
    ok_ =
        ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::chmod(p.c_str(), 0777) == 0 && ::listen(listener_.get(), 64) == 0;
    address_ = "unix:path=" + p;
  }

  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }

  // Waits for the first connection; true once one was made.
  bool FirstConnection(std::chrono::milliseconds within) {
    pollfd wait{listener_.get(), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(within.count())) != 1) return false;
    first_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return first_.valid();
  }

 private:
  vivuve::UniqueFd listener_;
  vivuve::UniqueFd first_;
  bool ok_ = false;
  std::string address_;
};

// `argv` run as the user `uid` in `workingDir` with exactly `environment`; it dies with
// this test program. Killed and reaped when done with.
class StartedAs {
 public:
  StartedAs(uid_t uid, Strings argv, Strings environment, const std::string& workingDir) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    process_ = vivuve::testing::ChildProcess::Fork([&] {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      vivuve::testing::BecomeUser(uid);
      if (::chdir(workingDir.c_str()) == 0) ::execve(args[0], args.data(), env.data());
      return 127;
    });
  }

  pid_t pid() const { return process_.pid(); }

  // The wait status once it has ended; nothing while it runs on after `within`.
  std::optional<int> Ended(std::chrono::milliseconds within) { return process_.Ended(within); }

 private:
  vivuve::testing::ChildProcess process_;
};

// As an ordinary user, with listed programs of another user's running (the program may
// not signal them and asks systemd to stop their units, over the system bus) and a
// system bus that accepts connections and never answers: the program still ends a listed
// program of its own user's that starts while it is waiting for the bus.
TEST(SilentSystemBusTest, ListedProgramOfTheUserIsEndedWhileTheBusNeverAnswers) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the program runs as nobody, beside programs of root's";
  }
  constexpr uid_t kNobody = 65534;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path root = dir.path().toStdString();
  ::chmod(root.c_str(), 0755);
  // The user's working folder (with blacklist.lst), and private folders for its lock and
  // as its runtime folder.
  const fs::path work = root / "work";
  const fs::path lock = root / "lock";
  const fs::path run = root / "run";
  for (const fs::path& folder : {work, lock, run}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  }
  SilentSystemBus bus(root / "system_bus_socket");
  ASSERT_TRUE(bus.ok()) << std::strerror(errno);

  const std::string tag = std::to_string(::getpid());
  const Strings othersNames = {"vvsilent" + tag + "a", "vvsilent" + tag + "b",
                               "vvsilent" + tag + "c"};
  const std::string ownName = "vvsilent" + tag + "own";
  std::string blacklist;
  for (const auto& name : othersNames) blacklist += name + "\r\n";
  blacklist += ownName + "\r\n";
  std::ofstream(work / "blacklist.lst", std::ios::binary) << blacklist;
  ASSERT_EQ(::chown((work / "blacklist.lst").c_str(), kNobody, kNobody), 0);

  std::vector<std::unique_ptr<SleepingChild>> others;  // root's
  for (const auto& name : othersNames) {
    others.push_back(std::make_unique<SleepingChild>(SleepCopy(root, name)));
    ASSERT_GT(others.back()->pid(), 0);
  }

  const Strings environment = {
      "QT_QPA_PLATFORM=offscreen",
      "PATH=/usr/bin:/bin",
      "HOME=" + work.string(),
      "XDG_RUNTIME_DIR=" + run.string(),
      "VIVUVE_LOCK_DIR=" + lock.string(),
      "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
  };
  StartedAs program(kNobody, {VIVUVE_BINARY}, environment, work.string());
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(bus.FirstConnection(30s)) << "the program never came to the system bus";

  const fs::path own = SleepCopy(root, ownName);
  StartedAs listed(kNobody, {own.string(), "600"}, {}, work.string());
  ASSERT_GT(listed.pid(), 0);
  // Ended within a tick or two once nothing waits for the bus; the old wait for the
  // bus's answer to Hello took 25 s.
  const std::optional<int> status = listed.Ended(15s);
  ASSERT_TRUE(status.has_value()) << "the user's listed program runs on";
  EXPECT_TRUE(WIFSIGNALED(*status)) << "wait status " << *status;
  EXPECT_FALSE(program.Ended(0ms).has_value()) << "the program itself ended";
  for (const auto& other : others) EXPECT_TRUE(other->Running()) << "another user's ended";
}

}  // namespace
