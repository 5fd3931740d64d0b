// The autostart entry on Linux, written into a private XDG_CONFIG_HOME: switching on and
// off, what the entry holds, and a folder that cannot be written.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "Autostart.h"
#include "WithoutDacOverride.h"

namespace vivuve {
namespace {

namespace fs = std::filesystem;

using vivuve::testing::WithoutDacOverride;

// A file that does not exist reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets a fresh folder under /tmp with XDG_CONFIG_HOME pointed at its "config" child,
// which is not created here; the executable and working folder contain spaces so the entry has to
// quote them.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vivuve-autostart-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    const char* old = getenv("XDG_CONFIG_HOME");
    if (old != nullptr) oldConfig_ = old;
    hadConfig_ = old != nullptr;
    // Set before any autostart call so every entry path lands under root_.
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    spec_.appId = "org.example.VivuVETest";
    spec_.displayName = "VivuVE";
    spec_.comment = "Keeps unwanted programs from running";
    spec_.executable = "/opt/viv uve/bin/vivuve";
    spec_.workingFolder = root_ / "run here";
  }
  void TearDown() override {
    if (hadConfig_) {
      setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ec;
    // Owner permissions are restored before remove_all, because one test leaves the autostart
    // folder at mode 0500 and its entries could not be removed otherwise; ec swallows folders that
    // do not exist.
    fs::permissions(root_ / "config", fs::perms::owner_all, ec);
    fs::permissions(root_ / "config" / "autostart", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  std::string oldConfig_;
  bool hadConfig_ = false;
  AutostartProgram spec_;
};

TEST_F(AutostartTest, CheckWritesAValidEntryAndUncheckRemovesIt) {
  const fs::path entry = root_ / "config" / "autostart" / "org.example.VivuVETest.desktop";
  EXPECT_EQ(AutostartEntryPath(spec_), entry);
  EXPECT_FALSE(AutostartEnabled(spec_));

  ASSERT_EQ(EnableAutostart(spec_), "");  // the folders are made as needed
  EXPECT_TRUE(AutostartEnabled(spec_));
  const std::string text = ReadFile(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  // The space in "/opt/viv uve" forces the quotes.
  EXPECT_NE(text.find("\nExec=\"/opt/viv uve/bin/vivuve\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nPath=" + (root_ / "run here").string() + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("/H"), std::string::npos) << text;  // a hidden start would watch nothing
  // The temporary name used while writing must not end up in the entry or beside it.
  EXPECT_EQ(text.find(".new"), std::string::npos);
  EXPECT_FALSE(fs::exists(entry.string() + ".new"));

  // Runs only where the validator is installed; otherwise the test checks the text alone.
  if (fs::exists("/usr/bin/desktop-file-validate")) {
    const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  // Another copy of the program: the entry is not this one's.
  AutostartProgram other = spec_;
  other.executable = "/usr/bin/vivuve";
  // Only the executable differs, so AutostartEnabled must compare the entry's Exec with the
  // program's own executable, not merely find the file.
  EXPECT_FALSE(AutostartEnabled(other));

  ASSERT_EQ(DisableAutostart(spec_), "");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(AutostartEnabled(spec_));
  // Removing an entry that is already gone is not an error.
  EXPECT_EQ(DisableAutostart(spec_), "");  // already gone: no error
}

TEST_F(AutostartTest, ExecQuotesAndEscapesReservedCharactersAndEntriesSwitchedOff) {
  struct Case {
    const char* executable;
    const char* exec;
  };
  // Plain paths stay unquoted and "%" is doubled; "$", '"' and "\" force quotes and a backslash,
  // and that backslash is itself escaped again, so "$x" appears as \\$x in the file and a single
  // "\" as four backslashes (the C++ literals double each one once more).
  const Case cases[] = {
      {"/usr/bin/vivuve", "Exec=/usr/bin/vivuve"},
      {"/home/a/100%/vivuve", "Exec=/home/a/100%%/vivuve"},
      {"/home/a/$x \"q\"/vivuve", "Exec=\"/home/a/\\\\$x \\\\\"q\\\\\"/vivuve\""},
      {"/home/a/b\\c/vivuve", "Exec=\"/home/a/b\\\\\\\\c/vivuve\""},
  };
  for (const Case& c : cases) {
    spec_.executable = c.executable;
    ASSERT_EQ(EnableAutostart(spec_), "") << c.executable;
    const std::string text = ReadFile(AutostartEntryPath(spec_));
    // The newlines on both sides make the match cover a whole line.
    EXPECT_NE(text.find(std::string("\n") + c.exec + "\n"), std::string::npos) << text;
    EXPECT_TRUE(AutostartEnabled(spec_)) << c.executable;
    if (fs::exists("/usr/bin/desktop-file-validate")) {
      const std::string command =
          "desktop-file-validate '" + AutostartEntryPath(spec_).string() + "' 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << c.executable;
    }
  }

  // An entry the user switched off in the desktop's settings does not count.
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    // Enabling before each key gives an entry without the previous round's key, so each key is
    // tested alone.
    ASSERT_EQ(EnableAutostart(spec_), "");
    std::ofstream(AutostartEntryPath(spec_), std::ios::app) << off << "\n";
    EXPECT_FALSE(AutostartEnabled(spec_)) << off;
  }
}

TEST_F(AutostartTest, UnwritableFolderReportsAndLeavesTheOldEntry) {
  // A file where the autostart folder should be: no user, root included, can write there.
  fs::create_directories(root_ / "config");
  // A regular file at the folder's place makes creating the folder fail for any user.
  std::ofstream(root_ / "config" / "autostart") << "in the way";
  const std::string error = EnableAutostart(spec_);
  EXPECT_NE(error.find("Could not create the folder " + (root_ / "config" / "autostart").string()),
            std::string::npos)
      << error;
  EXPECT_FALSE(AutostartEnabled(spec_));
  EXPECT_EQ(ReadFile(root_ / "config" / "autostart"), "in the way");

  // A folder without write permission; root, too, is held to the permission bits here.
  fs::remove(root_ / "config" / "autostart");
  AutostartProgram old = spec_;
  old.executable = "/usr/bin/old-vivuve";
  // An older entry is written before the folder is locked, to show a failed write leaves it whole.
  ASSERT_EQ(EnableAutostart(old), "");
  fs::permissions(root_ / "config" / "autostart", fs::perms::owner_read | fs::perms::owner_exec);
  {
    std::optional<WithoutDacOverride> unprivileged;
    // Emplaced only for root and destroyed at the block's end, before the permissions are
    // restored.
    if (geteuid() == 0) unprivileged.emplace();
    const fs::path probe = root_ / "config" / "autostart" / "probe";
    // If the probe can still be created, refusal cannot be tested here, so the test is skipped.
    if (std::ofstream(probe).is_open()) {
      GTEST_SKIP() << "a folder of mode 0500 can still be written here (no way to drop the "
                      "superuser's override of permission bits)";
    }
    const std::string denied = EnableAutostart(spec_);
    EXPECT_NE(denied.find("Could not write"), std::string::npos) << denied;
    EXPECT_TRUE(AutostartEnabled(old));  // the older entry is whole
    // Removing fails too: deleting a file needs write permission on its folder.
    EXPECT_NE(DisableAutostart(old), "");
  }
  fs::permissions(root_ / "config" / "autostart", fs::perms::owner_all);
  // With write permission back, the older entry still counts, so nothing in the failed steps
  // changed it.
  EXPECT_TRUE(AutostartEnabled(old));
}

TEST_F(AutostartTest, WithoutXdgConfigHomeTheEntryIsUnderHomeDotConfig) {
  // An empty and a relative XDG_CONFIG_HOME are both ignored, as the XDG base directory rules
  // require, leaving HOME/.config.
  for (const char* value : {"", "relative/config"}) {
    setenv("XDG_CONFIG_HOME", value, 1);
    const char* home = getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(AutostartEntryPath(spec_),
              fs::path(home) / ".config" / "autostart" / "org.example.VivuVETest.desktop")
        << value;
  }
}

}  // namespace
}  // namespace vivuve
