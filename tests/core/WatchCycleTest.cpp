// The kill pass of the watch cycle over a scripted snapshot, and the texts it shows.
#include <gtest/gtest.h>

#include <algorithm>

#include "BuildVersion.h"
#include "ScriptedProcessBackend.h"
#include "TrayTexts.h"
#include "UnitProcesscontrol.h"
#include "WatchCycle.h"

namespace vivuve::testing {
namespace {

class KillPassTest : public ::testing::Test {
 protected:
  ScriptedProcessBackend backend;
  BackendGuard guard{&backend};
  KillPass pass;
  TProcInfoList procList;
};

TEST_F(KillPassTest, EndsEveryMatchOfTheSharedSnapshotInOneGoBeforeTheDisplaySnapshot) {
  backend.processes = {{Proc(1, "init"), Proc(10, "a.exe"), Proc(11, "b.exe"), Proc(12, "a.exe"),
                        Proc(13, "b.exe"), Proc(14, "keep")}};
  pass.Run({"a.exe", "b.exe"});
  pass.CopySnapshot(procList);

  // Every listed process ended, each once, and nothing else.
  EXPECT_EQ(
      backend.Sorted("terminate"),
      (std::vector<std::string>{"terminate 10", "terminate 11", "terminate 12", "terminate 13"}));
  // Both entries are served by one snapshot (not one each), and their four processes are
  // awaited together, in one wait.
  EXPECT_EQ(backend.CountBefore("snapshot", "terminate"), 1u);
  EXPECT_EQ(backend.Sorted("await"), std::vector<std::string>{"await 4"});
  // All of it inside one cycle.
  EXPECT_EQ(backend.Count("begin"), 1u);
  EXPECT_EQ(backend.events.front(), "begin");
  EXPECT_EQ(backend.events.back(), "end");
  // The list displayed is taken after they ended.
  ASSERT_EQ(procList.size(), 2u);
  EXPECT_EQ(procList[0].ExeName, "init");
  EXPECT_EQ(procList[1].ExeName, "keep");
}

TEST_F(KillPassTest, ProtectedNamesAndThisProgramAreNeverActedOnWhateverTheListHolds) {
  SnapshotEntry renamedProtected = Proc(15, "listed.exe");
  renamedProtected.fileName = "lsass.exe";  // a protected program showing a listed name
  SnapshotEntry showsProtected = Proc(16, "svchost.exe");
  showsProtected.fileName = "listed.exe";  // a listed program showing a protected name
  backend.processes = {{Proc(1, "init"), Proc(10, "svchost.exe"), Proc(11, "System"),
                        Proc(12, "vivuve"), Proc(backend.ownPid, "other.exe"), renamedProtected,
                        showsProtected}};
  backend.terminateSucceeds = false;  // and no service of theirs is asked to stop either
  backend.serviceOpens = true;
  pass.Run({"svchost.exe", "System", "vivuve", "other.exe", "listed.exe"});
  pass.CopySnapshot(procList);
  // Only the listed program, tried in both rounds, and only its service asked to stop.
  EXPECT_EQ(backend.Count("terminate"), 2u);
  EXPECT_EQ(backend.Count("terminate 16"), 2u);
  EXPECT_EQ(backend.Count("stop"), 2u);
  EXPECT_EQ(backend.Count("stop listed"), 2u);
  backend.events.clear();
  for (const char* name : {"svchost.exe", "System", "vivuve", "other.exe"}) {
    EXPECT_FALSE(pass.RunForEntry(name)) << name;
    EXPECT_FALSE(KillProcessByName(name)) << name;
  }
  EXPECT_EQ(backend.Count("terminate"), 0u);
  EXPECT_EQ(backend.Count("stop"), 0u);
}

TEST_F(KillPassTest, AProcessThatEndedByItselfAsksNoServiceToStop) {
  backend.serviceOpens = true;
  backend.terminateSucceeds = false;  // a process still there would be refused
  // Listed by the snapshot, gone by the time it would be terminated.
  const SnapshotEntry listed = Proc(10, "gone.exe");
  backend.processes = {{Proc(1, "init")}};
  ListedNames names;
  names.Assign({"gone.exe"}, backend);
  ListedProcessEnder ender;
  std::vector<EndOutcome> outcomes;
  EXPECT_FALSE(ender.End(backend, {KillTarget{&listed, 0}}, names, {}, outcomes));
  EXPECT_EQ(outcomes, std::vector<EndOutcome>{EndOutcome::AlreadyGone});
  EXPECT_EQ(backend.Count("stop"), 0u);
}

TEST_F(KillPassTest, ManyProcessesOfOneNameCostThreeSnapshotsNotOnePerProcess) {
  std::vector<SnapshotEntry> processes{Proc(1, "init")};
  for (std::uint32_t pid = 2; pid < 3000; ++pid)
    processes.push_back(Proc(pid, pid % 6 == 0 ? "many" : "p" + std::to_string(pid)));
  backend.processes = processes;
  // A newcomer shows up in the snapshot after the first terminations.
  backend.afterTerminations = [&] { backend.processes->push_back(Proc(5000, "many")); };
  pass.Run({"many"});
  pass.CopySnapshot(procList);
  EXPECT_EQ(backend.Count("snapshot"), 3u);  // shared, newcomers, display
  EXPECT_EQ(backend.Count("terminate"), 499u + 1u);
  EXPECT_EQ(backend.Count("await"), 2u);
  EXPECT_EQ(backend.Count("terminate 5000"), 1u);
  for (const TProcInfo& info : procList) EXPECT_NE(info.ExeName, "many");
}

TEST_F(KillPassTest, AProcessStillEndingIsNoNewcomer) {
  backend.processes = {{Proc(1, "init"), Proc(10, "a.exe"), Proc(11, "keep")}};
  backend.terminatedStayListed = true;
  SnapshotEntry sameIdOtherStart = Proc(10, "a.exe");
  sameIdOtherStart.startTime = 7;  // the PID taken by a new process
  backend.afterTerminations = [&] { backend.processes->push_back(sameIdOtherStart); };
  pass.Run({"a.exe"});
  pass.CopySnapshot(procList);
  // The ending process is asked once, not again as a newcomer; the new holder of its PID
  // is a newcomer and is asked too.
  EXPECT_EQ(backend.terminated, (std::vector<std::string>{"10 started 0", "10 started 7"}));
}

TEST_F(KillPassTest, AProcessIsMatchedByItsFileNameAsWellAsItsShownName) {
  SnapshotEntry renamed = Proc(10, "innocent");
  renamed.fileName = "bad.exe";
  backend.processes = {{Proc(1, "init"), renamed, Proc(11, "bad.ex"), Proc(12, "other")}};
  pass.Run({"bad.exe"});
  pass.CopySnapshot(procList);
  EXPECT_EQ(backend.Count("terminate"), 1u);
  EXPECT_EQ(backend.Count("terminate 10"), 1u);
}

TEST_F(KillPassTest, RunForEntryEndsEveryProcessOfThatNameAlone) {
  backend.processes = {{Proc(1, "init"), Proc(10, "a.exe"), Proc(11, "b.exe"), Proc(12, "a.exe")}};
  EXPECT_TRUE(pass.RunForEntry("a.exe"));
  EXPECT_EQ(backend.Sorted("terminate"),
            (std::vector<std::string>{"terminate 10", "terminate 12"}));
  EXPECT_EQ(backend.Sorted("await"), std::vector<std::string>{"await 2"});  // awaited together
  EXPECT_EQ(backend.Count("terminate 11"), 0u);
  backend.events.clear();
  EXPECT_FALSE(pass.RunForEntry("a.exe"));
  EXPECT_EQ(backend.Count("terminate"), 0u);
}

TEST_F(KillPassTest, WithNothingBlacklistedRunningACycleTakesOneSnapshot) {
  std::vector<SnapshotEntry> processes{Proc(1, "init")};
  for (std::uint32_t pid = 2; pid < 300; ++pid)
    processes.push_back(Proc(pid, "p" + std::to_string(pid)));
  backend.processes = processes;
  for (std::size_t k : {0u, 1u, 10u, 200u}) {
    SCOPED_TRACE(k);
    std::vector<std::string> blacklist;
    for (std::size_t i = 0; i < k; ++i) blacklist.push_back("absent" + std::to_string(i));
    backend.events.clear();
    pass.Run(blacklist);
    pass.CopySnapshot(procList);
    EXPECT_EQ(backend.Count("snapshot"), 1u);
    EXPECT_EQ(procList.size(), 299u);  // the shared snapshot is the one displayed
  }
}

TEST_F(KillPassTest, WatchingOffTerminatesNothing) {
  backend.processes = {{Proc(1, "init"), Proc(10, "a.exe")}};
  pass.Run(ListedNames::None());  // what a tick passes with watching off
  pass.CopySnapshot(procList);
  EXPECT_EQ(backend.Count("snapshot"), 1u);
  EXPECT_EQ(backend.Count("terminate"), 0u);
  ASSERT_EQ(procList.size(), 2u);
}

TEST_F(KillPassTest, AServiceThatNeverEndsItsProcessIsAskedOncePerRound) {
  backend.processes = {
      {Proc(1, "init"), Proc(10, "stuck.exe"), Proc(11, "stuck.exe"), Proc(12, "other.exe")}};
  backend.terminateSucceeds = false;
  backend.serviceOpens = true;  // every stop request "succeeds"
  pass.Run({"stuck.exe", "other.exe"});
  pass.CopySnapshot(procList);
  // Once per entry in the shared snapshot's round and once in the newcomers' round, all
  // inside one cycle (one wait budget), and the display snapshot still comes last.
  EXPECT_EQ(backend.Count("stop stuck"), 2u);
  EXPECT_EQ(backend.Count("stop other"), 2u);
  EXPECT_EQ(backend.events.front(), "begin");
  EXPECT_EQ(backend.events[backend.events.size() - 2], "snapshot");
  EXPECT_EQ(backend.events.back(), "end");
}

TEST_F(KillPassTest, NoSnapshotKeepsThePreviousRecords) {
  procList = {TProcInfo{296, 5, 1, 0, 1, 0, "previous"}};
  backend.processes = std::nullopt;
  pass.Run({"a.exe"});
  pass.CopySnapshot(procList);
  ASSERT_EQ(procList.size(), 1u);
  EXPECT_EQ(procList[0].ExeName, "previous");
}

TEST(WatchCycleTextTest, TrayTextAndStatusPanels) {
  const std::string caption = BuildCaption();
  EXPECT_EQ(BuildTrayText(caption, 42, 3),
            caption + "\n\nProcess watching enabled\nRunning processes : 42\nBLACKLIST : 3");
  EXPECT_EQ(StatusProcessCountText(0), "PROC=0");
  EXPECT_EQ(StatusCurrentProcessText(4294967295u), "CUR.PROC.ID=4294967295(DEC)");
}

}  // namespace
}  // namespace vivuve::testing
