// The watcher alone, without a window: its own timer and start triggers against real
// programs, each a copy of sleep under a name of this run only ("zzvvwatch" and a
// random suffix). The triggers are held to folder watches, whoever runs the tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ForwardingProcessBackend.h"
#include "ProcessBackend.h"
#include "ProcessWatcher.h"
#include "StartTriggers.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// 15 bytes: the whole of the name the kernel keeps for a process.
std::string NameOfThisRun() {
  std::random_device random;
  char suffix[7];
  std::snprintf(suffix, sizeof suffix, "%06x", random() & 0xffffffu);
  return std::string("zzvvwatch") + suffix;
}

std::string ShownName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string line(std::istreambuf_iterator<char>(comm), {});
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// A child of this program that becomes a copy of sleep (`exe`) only when Exec() tells it
// to; killed and reaped when done with.
class LateChild {
 public:
  explicit LateChild(const fs::path& exe) : name_(exe.filename().string()) {
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) return;
    // Made before the fork: the child only reads and execs.
    std::string path = exe.string();
    std::string seconds = "600";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      char byte = 0;
      if (::read(go[0], &byte, 1) == 1) ::execv(argv[0], argv);
      ::_exit(127);
    }
    ::close(go[0]);
    go_ = go[1];
  }
  ~LateChild() {
    if (go_ >= 0) ::close(go_);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LateChild(const LateChild&) = delete;
  LateChild& operator=(const LateChild&) = delete;

  // Lets the child exec; returns once it runs under its new name.
  bool Exec() {
    const char byte = 1;
    if (::write(go_, &byte, 1) != 1) return false;
    for (int i = 0; i < 4000; ++i) {
      if (ShownName(pid_) == name_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  bool Running() {
    if (pid_ <= 0 || ended_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) != pid_) return true;
    ended_ = true;
    return false;
  }
  // It ended by a signal, as a terminated program does (not by a failed exec).
  bool Terminated() const { return ended_ && WIFSIGNALED(status_); }
  pid_t pid() const { return pid_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
  int go_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

// The system backend, with one hook: the first snapshot taken after Arm() is read to its
// end, then `hook` runs, then that snapshot is handed on. What the hook starts cannot be
// in it, however the system snapshot reads the process list.
class FirstSnapshotHook : public vivuve::ForwardingProcessBackend {
 public:
  FirstSnapshotHook()
      : ForwardingProcessBackend(vivuve::SystemProcessBackend()),
        previous_(vivuve::SetProcessBackendForTesting(this)) {}
  ~FirstSnapshotHook() override { vivuve::SetProcessBackendForTesting(previous_); }
  FirstSnapshotHook(const FirstSnapshotHook&) = delete;
  FirstSnapshotHook& operator=(const FirstSnapshotHook&) = delete;

  void Arm(std::function<void()> then) { hook_ = std::move(then); }
  bool Ran() const { return ran_; }

  std::unique_ptr<vivuve::ProcessSnapshot> CreateSnapshot() override {
    auto snapshot = ForwardingProcessBackend::CreateSnapshot();
    if (!hook_ || snapshot == nullptr) return snapshot;
    auto read = std::make_unique<ReadSnapshot>();
    vivuve::WalkSnapshot(snapshot.get(), [&](const vivuve::SnapshotEntry& entry) {
      read->entries.push_back(entry);
    });
    const auto hook = std::exchange(hook_, {});
    hook();
    ran_ = true;
    return read;
  }

 private:
  struct ReadSnapshot : vivuve::ProcessSnapshot {
    bool Next(vivuve::SnapshotEntry& entry) override {
      if (next >= entries.size()) return false;
      entry = entries[next++];
      return true;
    }
    std::vector<vivuve::SnapshotEntry> entries;
    std::size_t next = 0;
  };
  vivuve::ProcessBackend* previous_;
  std::function<void()> hook_;
  bool ran_ = false;
};

// Runs `exe` with `argument` and waits for its end, without the event loop.
bool RunToEnd(const fs::path& exe, const std::string& argument) {
  std::string path = exe.string();
  std::string arg = argument;
  char* argv[] = {path.data(), arg.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ProcessWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(watched_.isValid());
    ASSERT_TRUE(unwatched_.isValid());
    seams_.allowProcessEvents = false;
    vivuve::SetStartTriggerSeamsForTesting(&seams_);
    watcher_ = std::make_unique<vivuve::ProcessWatcher>();
  }
  void TearDown() override {
    watcher_.reset();
    vivuve::SetStartTriggerSeamsForTesting(nullptr);
  }

  fs::path Watched() { return SleepCopy(watched_.path().toStdString(), name_); }
  fs::path Unwatched() { return SleepCopy(unwatched_.path().toStdString(), name_); }

  bool InSnapshot(pid_t pid) const {
    vivuve::TProcInfoList list;
    watcher_->CopySnapshot(list);
    return std::any_of(list.begin(), list.end(), [pid](const vivuve::TProcInfo& info) {
      return info.ProcessID == static_cast<std::uint32_t>(pid);
    });
  }

  const std::string name_ = NameOfThisRun();
  QTemporaryDir watched_;    // the watcher is told to watch it
  QTemporaryDir unwatched_;  // nobody watches it
  vivuve::StartTriggerSeams seams_;
  std::unique_ptr<vivuve::ProcessWatcher> watcher_;
};

// A start seen in a watched folder while the program of that name is not yet there: the
// passes that follow the start reach it when it comes, with no tick.
TEST_F(ProcessWatcherTest, StartedNameIsPassedAgainUntilItsLateProcessIsThere) {
  const fs::path watchedExe = Watched();
  watcher_->SetList({name_});
  watcher_->WatchFolderOf(watchedExe.string());
  watcher_->Start();
  watcher_->TickTimer().stop();  // the start triggers alone from here on
  ASSERT_EQ(watcher_->Triggers().Source(), vivuve::StartTriggerSource::FolderWatches);

  // Runs from the folder nobody watches: its own start is seen by no trigger.
  LateChild late(Unwatched());
  ASSERT_GT(late.pid(), 0);
  FirstSnapshotHook backend;
  // The first pass for the start finds nothing of that name; the process comes as it ends.
  backend.Arm([&] { ASSERT_TRUE(late.Exec()); });
  // The start the watched folder sees: a program of that name that is over at once.
  ASSERT_TRUE(RunToEnd(watchedExe, "0"));

  EXPECT_TRUE(PumpEventsUntil([&] { return !late.Running(); }));
  EXPECT_TRUE(backend.Ran());
  EXPECT_TRUE(late.Terminated());
}

TEST_F(ProcessWatcherTest, StoppedWatchingEndsNothingAndWatchingAgainEndsTheListedProgram) {
  int ticks = 0;
  QObject::connect(watcher_.get(), &vivuve::ProcessWatcher::Ticked, [&] { ++ticks; });
  const fs::path exe = Watched();
  watcher_->SetList({name_});
  watcher_->WatchFolderOf(exe.string());
  watcher_->Start();
  watcher_->SetWatching(false);
  EXPECT_FALSE(watcher_->Watching());
  EXPECT_FALSE(watcher_->TickTimer().isActive());
  EXPECT_EQ(watcher_->Triggers().Descriptor(), -1);

  SleepingChild child(exe);
  ASSERT_GT(child.pid(), 0);
  QCoreApplication::processEvents();
  // A tick asked for while watching is off takes its snapshot and ends nothing.
  watcher_->Tick();
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(InSnapshot(child.pid()));
  EXPECT_TRUE(child.Running());

  watcher_->SetWatching(true);
  EXPECT_TRUE(watcher_->TickTimer().isActive());
  // Started before watching came back on, it is seen by the watcher's own tick.
  EXPECT_TRUE(PumpEventsUntil([&] { return !child.Running(); }));
  EXPECT_GE(ticks, 2);
}

}  // namespace
