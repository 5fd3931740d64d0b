// The kill pass of the watch cycle over a scripted snapshot, and the texts it shows.
#include <gtest/gtest.h>

#include "ScriptedProcessBackend.h"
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

TEST_F(KillPassTest, TerminatesEveryMatchEntryByEntryBeforeTheDisplaySnapshot) {
  backend.processes = {{Proc(1, "init"), Proc(10, "a.exe"), Proc(11, "b.exe"), Proc(12, "a.exe"),
                        Proc(13, "b.exe"), Proc(14, "keep")}};
  pass.Run({"a.exe", "b.exe"}, true, procList);

  const std::vector<std::string> expected = {
      "snapshot",  // the pass's own snapshot
      "snapshot", "terminate 12", "snapshot", "terminate 10", "snapshot",  // a.exe until false
      "snapshot", "terminate 13", "snapshot", "terminate 11", "snapshot",  // then b.exe
      "snapshot",  // display, after all terminations
  };
  EXPECT_EQ(backend.events, expected);
  ASSERT_EQ(procList.size(), 1u);
  EXPECT_EQ(procList[0].ExeName, "keep");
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
    pass.Run(blacklist, true, procList);
    EXPECT_EQ(backend.events, std::vector<std::string>{"snapshot"});
    EXPECT_EQ(procList.size(), 298u);  // the shared snapshot is the one displayed
  }
}

TEST_F(KillPassTest, WatchingOffTerminatesNothing) {
  backend.processes = {{Proc(1, "init"), Proc(10, "a.exe")}};
  pass.Run({"a.exe"}, false, procList);
  EXPECT_EQ(backend.events, std::vector<std::string>{"snapshot"});
  ASSERT_EQ(procList.size(), 1u);
}

TEST_F(KillPassTest, AServiceThatNeverEndsItsProcessIsTriedOnlyUpToTheBound) {
  backend.processes = {{Proc(1, "init"), Proc(10, "stuck.exe"), Proc(11, "other.exe")}};
  backend.terminateSucceeds = false;
  backend.serviceOpens = true;  // every call "succeeds" on the service path
  pass.Run({"stuck.exe", "other.exe"}, true, procList);
  EXPECT_EQ(backend.Count("stop stuck"), KillPass::RepeatBound(1));
  EXPECT_GE(KillPass::RepeatBound(1), 1u);
  // The next entry still gets its turn, and the display snapshot still comes last.
  EXPECT_EQ(backend.Count("stop other"), KillPass::RepeatBound(1));
  EXPECT_EQ(backend.events.back(), "snapshot");
}

TEST_F(KillPassTest, TheBoundAllowsOneSuccessForEachRunningProcess) {
  for (std::size_t running : {1u, 2u, 5u, 100u})
    EXPECT_GE(KillPass::RepeatBound(running), running + 1);
}

TEST_F(KillPassTest, NoSnapshotKeepsThePreviousRecords) {
  procList = {TProcInfo{296, 5, 1, 0, 1, 0, "previous"}};
  backend.processes = std::nullopt;
  pass.Run({"a.exe"}, true, procList);
  ASSERT_EQ(procList.size(), 1u);
  EXPECT_EQ(procList[0].ExeName, "previous");
}

TEST(WatchCycleTextTest, TrayTextAndStatusPanels) {
  EXPECT_EQ(
      BuildTrayText("VivuVE ver.0.6.29.60", 42, 3),
      "VivuVE ver.0.6.29.60\n\nProcess watching enabled\nRunning processes : 42\nBLACKLIST : 3");
  EXPECT_EQ(StatusProcessCountText(0), "PROC=0");
  EXPECT_EQ(StatusCurrentProcessText(4294967295u), "CUR.PROC.ID=4294967295(DEC)");
}

}  // namespace
}  // namespace vivuve::testing
