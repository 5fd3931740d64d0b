// The protected names and the program's own name, refused by IsKillableProcess.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ProtectedNames.h"
#include "ScriptedProcessBackend.h"
#include "UnitProcesscontrol.h"

namespace vivuve {
namespace {

// The backend's own executable name is the test's to set; it has no platform names of
// its own, so only the fixed table, VivuVE's names and the own name protect.
class ProtectedNamesTest : public ::testing::Test {
 protected:
  ProtectedNamesTest() { backend_.ownName = "VivuVE.exe"; }

  vivuve::testing::ScriptedProcessBackend backend_;

 private:
  vivuve::testing::BackendGuard guard_{&backend_};
};

const char* const kFixedNames[] = {
    "System",      "svchost.exe", "services.exe", "winlogon.exe", "tIntsvr.exe",
    "wuauclt.exe", "smss.exe",    "mdm.exe",      "avp.exe",      "clipsrv.exe",
    "netdde.exe",  "spoolsv.exe", "lsass.exe",    "csrss.exe",
};

TEST_F(ProtectedNamesTest, TheFourteenFixedNamesAreRefusedAsWritten) {
  for (const char* name : kFixedNames) EXPECT_FALSE(IsKillableProcess(name)) << name;
}

// What protects a name, with the platform's and the program's own names given or not:
// the fixed names and VivuVE's are protected with none given; any other name only when it
// is one of those given, whole and byte for byte.
TEST(IsProtectedNameTest, TheFixedVivuvePlatformAndOwnNamesAndNoOthers) {
  const std::vector<std::string> none;
  const std::vector<std::string> platform = {"zzvvplatform", "zzvvdesktop"};
  const struct {
    const char* name;
    const std::vector<std::string>& platformNames;
    const char* ownFile;
    const char* ownShown;
    bool protectedName;
  } cases[] = {
      {"svchost.exe", none, "", "", true},
      {"csrss.exe", none, "", "", true},
      {"System", none, "", "", true},
      {"tIntsvr.exe", none, "", "", true},
      {"tlntsvr.exe", none, "", "", false},  // lower-case l in the second place
      {"system", none, "", "", false},
      {"System.exe", none, "", "", false},
      {"lsass", none, "", "", false},
      {"explorer.exe", none, "", "", false},
      {"vivuve", none, "", "", true},
      {"vivuve-guard", none, "", "", true},
      {"vivuve.exe", none, "", "", true},
      {"vivuve-guard.exe", none, "", "", true},
      {"VivuVE.exe", none, "", "", false},  // not a name of VivuVE's programs as written
      {"zzvvplatform", none, "", "", false},
      {"zzvvplatform", platform, "", "", true},
      {"zzvvdesktop", platform, "", "", true},
      {"zzvvplatform2", platform, "", "", false},
      {"zzvvown", none, "zzvvown", "", true},
      {"zzvvown", none, "", "zzvvown", true},
      {"zzvvown", none, "zzvvother", "zzvvshown", false},
      {"ZZVVOWN", none, "zzvvown", "zzvvown", false},
      {"", none, "", "", false},  // an own name not known protects nothing
      {"", platform, "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsProtectedName(c.name, c.platformNames, c.ownFile, c.ownShown), c.protectedName)
        << '"' << c.name << "\" own \"" << c.ownFile << "\" shown \"" << c.ownShown << '"';
  }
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
