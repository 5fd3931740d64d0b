// The protected names and the program's own name, refused by IsKillableProcess.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ProcessBackend.h"
#include "UnitProcesscontrol.h"

namespace vivuve {
namespace {

// A backend whose own executable name the test sets; it lists no process and has no
// platform names of its own, so only the fixed table and the own name protect.
class OwnNameBackend : public ProcessBackend {
 public:
  std::unique_ptr<ProcessSnapshot> CreateSnapshot() override { return nullptr; }
  EndOutcome TerminateProcess(const SnapshotEntry&) override { return EndOutcome::Refused; }
  bool StopService(const std::string&) override { return false; }
  std::string OwnExecutableName() override { return ownName; }
  std::uint32_t OwnProcessId() override { return 1; }
  const std::vector<std::string>& PlatformProtectedNames() override { return noNames; }

  std::string ownName = "VivuVE.exe";

 private:
  const std::vector<std::string> noNames;
};

class ProtectedNamesTest : public testing::Test {
 protected:
  void SetUp() override { previous_ = SetProcessBackendForTesting(&backend_); }
  void TearDown() override { SetProcessBackendForTesting(previous_); }

  OwnNameBackend backend_;

 private:
  ProcessBackend* previous_ = nullptr;
};

const char* const kFixedNames[] = {
    "System",      "svchost.exe", "services.exe", "winlogon.exe", "tIntsvr.exe",
    "wuauclt.exe", "smss.exe",    "mdm.exe",      "avp.exe",      "clipsrv.exe",
    "netdde.exe",  "spoolsv.exe", "lsass.exe",    "csrss.exe",
};

TEST_F(ProtectedNamesTest, TheFourteenFixedNamesAreRefusedAsWritten) {
  EXPECT_EQ(ProtectedProcessNames(),
            std::vector<std::string>(std::begin(kFixedNames), std::end(kFixedNames)));
  for (const char* name : kFixedNames) EXPECT_FALSE(IsKillableProcess(name)) << name;
}

// The tray program never lists the system guard, nor the guard the tray program: each is
// protected by name in both, on either platform, whatever the running one is called.
TEST_F(ProtectedNamesTest, VivuveProgramsAreNeverActedOn) {
  for (const char* name : {"vivuve-guard", "vivuve", "vivuve-guard.exe", "vivuve.exe"}) {
    EXPECT_FALSE(IsKillableProcess(name)) << name;
  }
  for (const char* name : {"vivuve-guard2", "VIVUVE-GUARD", "vivuve-guard "}) {
    EXPECT_TRUE(IsKillableProcess(name)) << name;
  }
}

TEST_F(ProtectedNamesTest, NamesAreComparedWholeAndByteForByte) {
  const struct {
    std::string name;
    bool killable;
  } cases[] = {
      {"svchost.exe", false},
      {"SVCHOST.EXE", true},
      {"Svchost.exe", true},
      {"tIntsvr.exe", false},
      {"tlntsvr.exe", true},  // lower-case l in the second place
      {"System", false},
      {"System.exe", true},
      {"system", true},
      {"SYSTEM", true},
      {"C:\\x\\svchost.exe", true},
      {"/usr/bin/svchost.exe", true},
      {"svchost.exe ", true},
      {" svchost.exe", true},
      {"svchost", true},
      {"", true},
      {"notepad.exe", true},
      {"VivuVE.exe", false},
      {"vivuve.exe", false},  // a name of VivuVE's programs, whatever this one is called
      {"VIVUVE.EXE", true},
      {"VivuVE", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsKillableProcess(c.name), c.killable) << c.name;
}

TEST_F(ProtectedNamesTest, OwnNameIsAskedForAfreshOnEveryCall) {
  ASSERT_FALSE(IsKillableProcess("VivuVE.exe"));
  backend_.ownName = "renamed.exe";  // the executable renamed and started again
  EXPECT_FALSE(IsKillableProcess("renamed.exe"));
  EXPECT_TRUE(IsKillableProcess("VivuVE.exe"));
}

}  // namespace
}  // namespace vivuve
