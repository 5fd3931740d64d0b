// Start triggers: a blacklisted program started between two ticks is ended by the
// trigger alone (the watch timer is stopped in every test), by real processes started
// from real folders.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTabWidget>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ForwardingProcessBackend.h"
#include "MainWindowFixture.h"
#include "ProcessBackend.h"
#include "RunUniqueNames.h"
#include "StartTriggers.h"

namespace {

namespace fs = std::filesystem;

// A name of this run alone (see RunUniqueNames.h): as root the connector ends the listed
// names anywhere on the machine, a test of another run at the same time included.
std::string N(std::string_view text) {
  return vivuve::testing::RunUnique(text);
}
using vivuve::StartTriggerSource;

// The system backend, counting the process walks and the ends that go through it.
class CountingBackend : public vivuve::ForwardingProcessBackend {
 public:
  CountingBackend()
      : ForwardingProcessBackend(vivuve::SystemProcessBackend()),
        previous_(vivuve::SetProcessBackendForTesting(this)) {}
  ~CountingBackend() override { vivuve::SetProcessBackendForTesting(previous_); }
  CountingBackend(const CountingBackend&) = delete;
  CountingBackend& operator=(const CountingBackend&) = delete;

  std::unique_ptr<vivuve::ProcessSnapshot> CreateSnapshot() override {
    ++walks;
    return ForwardingProcessBackend::CreateSnapshot();
  }
  vivuve::EndOutcome TerminateProcess(const vivuve::SnapshotEntry& entry) override {
    ++terminations;
    return ForwardingProcessBackend::TerminateProcess(entry);
  }
  std::vector<vivuve::EndOutcome> TerminateProcesses(
      const std::vector<const vivuve::SnapshotEntry*>& entries,
      std::chrono::milliseconds waitBound) override {
    terminations += static_cast<int>(entries.size());
    return ForwardingProcessBackend::TerminateProcesses(entries, waitBound);
  }

  int walks = 0;
  int terminations = 0;

 private:
  vivuve::ProcessBackend* previous_;
};

// True once the child `pid` sleeps in its sleep call (a copy of sleep): its exec is over,
// the process events connector's exec event (sent last) included. The event loop does
// not run meanwhile; false when the child has ended.
bool Asleep(pid_t pid) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    in >> number;
    if (number == SYS_clock_nanosleep || number == SYS_nanosleep) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// True when no signal that ends it has been sent to the child `pid` so far: one that has
// makes it die and drops every later signal. So it is stopped and awaited, and either it
// stops (and is let go on) or it has ended (left for its owner to reap); no time to wait.
bool NeverSignalled(pid_t pid) {
  if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) return false;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) {
    return false;
  }
  if (info.si_code != CLD_STOPPED) return false;
  ::kill(pid, SIGCONT);
  return true;
}

// A program started without waiting for anything; killed and reaped when done with.
class Spawned : public vivuve::testing::ChildProcess {
 public:
  explicit Spawned(const fs::path& exe) : ChildProcess(Spawn(exe, {exe.string()})) {}
};

bool IsRoot() {
  return ::geteuid() == 0;
}

class StartTriggerTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_TRUE(watched_.isValid());
    ASSERT_TRUE(unwatched_.isValid());
    seams_.report = [this](const std::string& line) { reports_.push_back(line); };
    vivuve::SetStartTriggerSeamsForTesting(&seams_);
  }
  void TearDown() override {
    MainWindowFixture::TearDown();  // the window and its triggers first
    vivuve::SetStartTriggerSeamsForTesting(nullptr);
  }

  // The main window shown (blacklist loaded), its timer stopped: only triggers end
  // anything from here on.
  TQBVForm& ShownForm(const std::vector<std::string>& arguments = {}) {
    TQBVForm& form = MakeForm(arguments);
    form.show();
    form.TimerCheckProc->stop();
    return form;
  }

  // The page-1 command with `file` chosen in the dialog.
  static void AddFile(TQBVForm& form, const fs::path& file) {
    form.PageControl->setCurrentIndex(1);
    form.ChooseExecutableFile = [file] { return QString::fromStdString(file.string()); };
    form.ToolButton1Click();
    form.PageControl->setCurrentIndex(0);
  }

  fs::path Watched(const std::string& name) {
    return SleepCopy(watched_.path().toStdString(), name);
  }
  fs::path Unwatched(const std::string& name) {
    return SleepCopy(unwatched_.path().toStdString(), name);
  }

  QTemporaryDir watched_;    // its files are added through the page-1 dialog
  QTemporaryDir unwatched_;  // never added, not on PATH
  vivuve::StartTriggerSeams seams_;
  std::vector<std::string> reports_;
};

// What each source must do, whichever the machine offers.
struct SourceCase {
  const char* label;
  bool processEvents;
};
void PrintTo(const SourceCase& source, std::ostream* out) {
  *out << source.label;
}

class StartTriggerSourceTest : public StartTriggerTest,
                               public ::testing::WithParamInterface<SourceCase> {
 protected:
  void SetUp() override {
    if (GetParam().processEvents && !IsRoot()) GTEST_SKIP() << "the connector needs root";
    StartTriggerTest::SetUp();
    seams_.allowProcessEvents = GetParam().processEvents;
  }
  StartTriggerSource Expected() const {
    return GetParam().processEvents ? StartTriggerSource::ProcessEvents
                                    : StartTriggerSource::FolderWatches;
  }
};

TEST_P(StartTriggerSourceTest, BlacklistedStartFromAddedFolderIsEndedWithoutATick) {
  const auto exe = Watched(N("zzvvtr-a"));
  TQBVForm& form = ShownForm();
  AddFile(form, exe);
  ASSERT_EQ(form.Triggers().Source(), Expected());

  SleepingChild child(exe);
  ASSERT_GT(child.pid(), 0);
  EXPECT_TRUE(PumpEventsUntil([&] { return !child.Running(); }));
}

TEST_P(StartTriggerSourceTest, UnlistedStartKillsNothingAndWalksNoProcessList) {
  const auto listed = Watched(N("zzvvtr-b"));
  const auto unlisted = Watched(N("zzvvtr-unlisted"));
  TQBVForm& form = ShownForm();
  AddFile(form, listed);
  ASSERT_EQ(form.Triggers().Source(), Expected());
  QCoreApplication::processEvents();

  CountingBackend backend;
  const auto eventsBefore = form.Triggers().EventsRead();
  SleepingChild child(unlisted);
  ASSERT_GT(child.pid(), 0);
  // The exec has opened the file and set the name by now: its event is queued.
  ASSERT_TRUE(PumpEventsUntil([&] { return form.Triggers().EventsRead() > eventsBefore; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(backend.walks, 0);
  EXPECT_EQ(backend.terminations, 0);
}

TEST_P(StartTriggerSourceTest, StopWatchingStopsTheTriggersAndStartWatchingRestartsThem) {
  const auto exe = Watched(N("zzvvtr-c"));
  TQBVForm& form = ShownForm();
  AddFile(form, exe);
  form.TimerCheckProc->start();
  form.StopWatching1Click();  // "Stop Watching"
  ASSERT_FALSE(form.TimerCheckProc->isActive());
  EXPECT_EQ(form.Triggers().Descriptor(), -1);

  const auto eventsBefore = form.Triggers().EventsRead();
  SleepingChild first(exe);
  ASSERT_GT(first.pid(), 0);
  // Once it sleeps, its start has been told to every source that listens; one turn of
  // the event loop then hands a source that is still open what it holds.
  ASSERT_TRUE(Asleep(first.pid()));
  QCoreApplication::processEvents();
  EXPECT_EQ(form.Triggers().EventsRead(), eventsBefore);
  EXPECT_TRUE(NeverSignalled(first.pid()));

  form.StopWatching1Click();  // "Start watching"
  form.TimerCheckProc->stop();
  ASSERT_EQ(form.Triggers().Source(), Expected());
  SleepingChild second(exe);
  ASSERT_GT(second.pid(), 0);
  EXPECT_TRUE(PumpEventsUntil([&] { return !second.Running(); }));
}

TEST_P(StartTriggerSourceTest, HiddenStartTriggersNothing) {
  WriteBlacklistFile(QByteArray::fromStdString(N("zzvvtr-d\r\n")));
  const auto exe = Watched(N("zzvvtr-d"));
  TQBVForm& form = MakeForm({"/H"});
  form.TimerCheckProc->stop();
  form.Triggers().WatchFolderOf(exe.string());
  ASSERT_EQ(form.Triggers().Source(), Expected());

  CountingBackend backend;
  const auto eventsBefore = form.Triggers().EventsRead();
  SleepingChild child(exe);
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(PumpEventsUntil([&] { return form.Triggers().EventsRead() > eventsBefore; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(backend.walks, 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, StartTriggerSourceTest,
                         ::testing::Values(SourceCase{"FolderWatches", false},
                                           SourceCase{"ProcessEvents", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(StartTriggerTest, FolderWatches_UnwatchedFolderWaitsForTheTickAndIsWatchedAfterIt) {
  seams_.allowProcessEvents = false;
  TQBVForm& form = ShownForm();
  AddFile(form, Watched(N("zzvvtr-e")));
  AddFile(form, Watched(N("zzvvtr-f")));
  ASSERT_EQ(form.Triggers().Source(), StartTriggerSource::FolderWatches);

  SleepingChild outside(Unwatched(N("zzvvtr-e")));
  ASSERT_GT(outside.pid(), 0);
  // A start from the watched folder, after it: once its trigger has ended it, every
  // event of the start before has been read too.
  SleepingChild marker(Watched(N("zzvvtr-f")));
  ASSERT_GT(marker.pid(), 0);
  ASSERT_TRUE(PumpEventsUntil([&] { return !marker.Running(); }));
  EXPECT_TRUE(outside.Running());

  form.TimerCheckProcTimer();  // the tick ends it, and learns the folder it came from
  EXPECT_TRUE(outside.Ends());
  SleepingChild again(Unwatched(N("zzvvtr-e")));
  ASSERT_GT(again.pid(), 0);
  EXPECT_TRUE(PumpEventsUntil([&] { return !again.Running(); }));
}

TEST_F(StartTriggerTest, FolderWatches_LostEventsRunThePassOverTheWholeBlacklist) {
  seams_.allowProcessEvents = false;
  // The thread that reads the watches is held until the folder has been flooded, so that
  // the kernel's queue fills.
  std::promise<void> flooded;
  seams_.beforeRead = [done = flooded.get_future().share()] {
    done.wait_for(std::chrono::seconds(30));
  };
  TQBVForm& form = ShownForm();
  AddFile(form, Watched(N("zzvvtr-i")));
  ASSERT_EQ(form.Triggers().Source(), StartTriggerSource::FolderWatches);
  SleepingChild outside(Unwatched(N("zzvvtr-i")));
  ASSERT_GT(outside.pid(), 0);

  // More opens in the watched folder than the kernel queues: it drops the rest. Two
  // files in turn, since an event equal to the one before is merged into it.
  long queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  const fs::path files[] = {Watched(N("zzvvtr-filler-1")), Watched(N("zzvvtr-filler-2"))};
  for (long i = 0; i <= queued; ++i) std::ifstream(files[i % 2]).close();
  flooded.set_value();
  EXPECT_TRUE(PumpEventsUntil([&] { return !outside.Running(); }));
}

// The reading thread keeps the listed starts for the window's thread up to a limit;
// the ones past it are not forgotten: they count as lost, and the pass that follows ends
// them (no tick runs here). The two kept ones end before the window's thread takes them,
// so that nothing but that pass can end the other three.
TEST_F(StartTriggerTest, ProcessEvents_ListedStartsPastWhatIsKeptAreEndedAll) {
  if (!IsRoot()) GTEST_SKIP() << "the connector needs root";
  seams_.maxKeptStarts = 2;
  // The reading thread waits at its first read until the five have started; each later
  // read is counted.
  std::promise<void> started;
  std::atomic<int> reads = 0;
  seams_.beforeRead = [all = started.get_future().share(), &reads] {
    if (reads++ == 0) all.wait_for(std::chrono::seconds(30));
  };
  WriteBlacklistFile(QByteArray::fromStdString(
      N("zzvvtr-k1\r\nzzvvtr-k2\r\nzzvvtr-k3\r\nzzvvtr-k4\r\nzzvvtr-k5\r\n")));
  TQBVForm& form = ShownForm();
  ASSERT_EQ(form.Triggers().Source(), StartTriggerSource::ProcessEvents);
  std::vector<vivuve::testing::ChildProcess> listed;
  for (int i = 1; i <= 5; ++i) {
    const fs::path exe = Unwatched(N("zzvvtr-k" + std::to_string(i)));
    listed.push_back(vivuve::testing::ChildProcess::Spawn(exe, {exe.string(), "600"}));
    ASSERT_TRUE(listed.back().started());
  }
  started.set_value();
  // Once the thread reads again, it has sifted the five: unlisted starts until it does.
  const fs::path unlisted = Unwatched(N("zzvvtr-u"));
  while (reads < 2) {
    vivuve::testing::ChildProcess once =
        vivuve::testing::ChildProcess::Spawn(unlisted, {unlisted.string(), "0"});
    once.Ended(std::chrono::seconds(10));
  }
  listed[0].Kill();
  listed[1].Kill();
  EXPECT_TRUE(PumpEventsUntil(
      [&] { return !listed[2].Running() && !listed[3].Running() && !listed[4].Running(); }));
}

TEST_F(StartTriggerTest, ProcessEvents_StartFromAnyFolderAndRenameAreFoundWithoutWalk) {
  if (!IsRoot()) GTEST_SKIP() << "the connector needs root";
  WriteBlacklistFile(QByteArray::fromStdString(N("zzvvtr-g\r\nzzvvtr-renamed\r\n")));
  TQBVForm& form = ShownForm();
  ASSERT_EQ(form.Triggers().Source(), StartTriggerSource::ProcessEvents);
  CountingBackend backend;

  SleepingChild started(Unwatched(N("zzvvtr-g")));
  ASSERT_GT(started.pid(), 0);
  EXPECT_TRUE(PumpEventsUntil([&] { return !started.Running(); }));

  // A program that takes a listed name after its start: the name change is an event too.
  const auto script = fs::path(unwatched_.path().toStdString()) / "rename.sh";
  {
    std::ofstream out(script);
    out << N("#!/bin/sh\nprintf %s zzvvtr-renamed > /proc/$$/comm\nwhile :; do :; done\n");
  }
  fs::permissions(script, fs::perms::owner_all);
  Spawned renamed(script);
  ASSERT_GT(renamed.pid(), 0);
  EXPECT_TRUE(PumpEventsUntil([&] { return !renamed.Running(); }));

  // Each was found by its PID alone; the only walks are the one after each end that
  // looks for what it forked (nothing here).
  EXPECT_EQ(backend.terminations, 2);
  EXPECT_EQ(backend.walks, 2);
}

TEST_F(StartTriggerTest, FolderWatches_NoWatchesLeftSaysSoOnceAndTheTickGoesOn) {
  seams_.allowProcessEvents = false;
  // The kernel's watches have run out when the watched folder is added: it gets none,
  // while the folders watched before it (PATH's, the marker's) keep theirs.
  const std::string outOfWatches = fs::canonical(watched_.path().toStdString()).string();
  seams_.addWatch = [outOfWatches](int fd, const char* path, std::uint32_t mask) {
    if (path == outOfWatches) {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
  };
  QTemporaryDir markerFolder;
  ASSERT_TRUE(markerFolder.isValid());
  const auto marker = SleepCopy(markerFolder.path().toStdString(), N("zzvvtr-h-marker"));
  const auto exe = Watched(N("zzvvtr-h"));
  TQBVForm& form = ShownForm();
  AddFile(form, marker);
  EXPECT_TRUE(reports_.empty());
  AddFile(form, exe);
  EXPECT_EQ(reports_.size(), 1u);
  ASSERT_FALSE(reports_.empty());
  EXPECT_NE(reports_.front().find("inotify"), std::string::npos);

  SleepingChild child(exe);  // returns once it runs under its name
  ASSERT_GT(child.pid(), 0);
  // A start from the folder that has a watch, after it: once its trigger has ended it,
  // every event of the start before has been read too.
  SleepingChild markerChild(marker);
  ASSERT_GT(markerChild.pid(), 0);
  ASSERT_TRUE(PumpEventsUntil([&] { return !markerChild.Running(); }));
  EXPECT_TRUE(NeverSignalled(child.pid()));
  form.TimerCheckProcTimer();
  EXPECT_TRUE(child.Ends());
  EXPECT_EQ(reports_.size(), 1u);
}

}  // namespace
