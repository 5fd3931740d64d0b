// Where the Linux autostart entry may be written: never through a link planted beside it
// nor through a link another user controls, only into folders of the program's user
// (root started with another user's HOME leaves the entry alone), and for an ordinary
// user in the user's own folders; and root's own settings when run with another user's
// environment.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Autostart.h"

namespace vivuve {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // "nobody"

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh folder open to everyone for reading (so that another user can reach what is
// made inside it), used as XDG_CONFIG_HOME's parent.
class AutostartPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vivuve-autostart-places-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    const char* old = getenv("XDG_CONFIG_HOME");
    hadConfig_ = old != nullptr;
    if (hadConfig_) oldConfig_ = old;
    if (const char* home = getenv("HOME")) oldHome_ = home;
    setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
    program_.appId = "org.example.VivuVEPlaces";
    program_.displayName = "VivuVE";
    program_.comment = "Keeps unwanted programs from running";
    program_.executable = "/usr/bin/vivuve";
    program_.workingFolder = root_;
  }
  void TearDown() override {
    if (hadConfig_) {
      setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    setenv("HOME", oldHome_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path Config() const { return root_ / "config"; }
  fs::path Folder() const { return Config() / "autostart"; }
  fs::path Entry() const { return Folder() / "org.example.VivuVEPlaces.desktop"; }

  // A file of the superuser's outside the user's folders, which a link may name.
  fs::path Victim() const { return root_ / "victim"; }

  fs::path root_;
  std::string oldConfig_;
  std::string oldHome_;
  bool hadConfig_ = false;
  AutostartProgram program_;
};

// Links put where the entry or its temporary file go: the temporary file is a new file
// of a fresh name, and the rename replaces a link at the entry's place, not its target.
TEST_F(AutostartPlacesTest, LinksBesideTheEntryAreNeverWrittenThrough) {
  fs::create_directories(Folder());
  std::ofstream(Victim()) << "the victim's content\n";
  for (const char* name :
       {"org.example.VivuVEPlaces.desktop.new", "org.example.VivuVEPlaces.desktop.tmp",
        "org.example.VivuVEPlaces.desktop"}) {
    SCOPED_TRACE(name);
    std::error_code ec;
    fs::remove(Folder() / name, ec);
    fs::create_symlink(Victim(), Folder() / name);
    ASSERT_EQ(EnableAutostart(program_), "");
    EXPECT_EQ(ReadFile(Victim()), "the victim's content\n");
    EXPECT_TRUE(AutostartEnabled(program_));
    EXPECT_FALSE(fs::is_symlink(Entry()));
    fs::remove(Folder() / name, ec);
  }
}

// The superuser with another user's XDG_CONFIG_HOME or HOME: nothing is written, read
// as on or removed there, and the user is told why.
TEST_F(AutostartPlacesTest, AnotherUsersFolderIsRefusedWithAReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: another user's folders are made with chown";
  fs::create_directories(Folder());
  ASSERT_EQ(::chown(Config().c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chown(Folder().c_str(), kOtherUser, kOtherUser), 0);

  const struct {
    const char* label;
    fs::path variable;  // XDG_CONFIG_HOME, or HOME when it is ""
    const char* reason;
  } cases[] = {{"XDG_CONFIG_HOME", Config(), "belongs to another user"},
               {"HOME", "", "not root's own"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path home = root_ / "home";
    if (c.variable.empty()) {
      fs::create_directories(home);
      ASSERT_EQ(::chown(home.c_str(), kOtherUser, kOtherUser), 0);
      unsetenv("XDG_CONFIG_HOME");
      setenv("HOME", home.c_str(), 1);
    }
    const fs::path entry = AutostartEntryPath(program_);
    const std::string error = EnableAutostart(program_);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(entry));
    if (c.variable.empty()) {
      EXPECT_FALSE(fs::exists(home / ".config")) << "a folder was made in the other user's home";
    }

    // An entry the other user keeps there is neither taken as this program's nor removed.
    std::ofstream(Entry()) << "[Desktop Entry]\nExec=/usr/bin/vivuve\n";
    if (!c.variable.empty()) {
      EXPECT_FALSE(AutostartEnabled(program_));
      EXPECT_NE(DisableAutostart(program_), "");
      EXPECT_TRUE(fs::exists(Entry()));
    }
    fs::remove(Entry());
    setenv("HOME", oldHome_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
  }

  // The other user's link to a folder of the superuser's is not followed either.
  fs::remove_all(Folder());
  fs::create_directories(root_ / "roots-autostart");
  fs::create_directory_symlink(root_ / "roots-autostart", Folder());
  ASSERT_EQ(::lchown(Folder().c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_NE(EnableAutostart(program_), "");
  EXPECT_TRUE(fs::is_empty(root_ / "roots-autostart"));
}

// A link that another user controls is never followed to a folder of the superuser's
// (think of /etc/xdg, whose autostart entries start for every user): neither the other
// user's ~/.config while root runs with that user's HOME, nor an XDG_CONFIG_HOME that
// is the other user's link while root runs with its own HOME. Nothing is written there,
// an entry there is not read as this program's, and unticking removes nothing.
TEST_F(AutostartPlacesTest, ALinkAnotherUserControlsIsNeverFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: another user's links are made with lchown";
  const fs::path system = root_ / "xdg";  // the superuser's, like /etc/xdg
  fs::create_directories(system / "autostart");
  const fs::path systemEntry = system / "autostart" / "org.example.VivuVEPlaces.desktop";
  const fs::path home = root_ / "home";
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), kOtherUser, kOtherUser), 0);
  fs::create_directory_symlink(system, home / ".config");
  ASSERT_EQ(::lchown((home / ".config").c_str(), kOtherUser, kOtherUser), 0);
  const fs::path link = root_ / "users-link";
  fs::create_directory_symlink(system, link);
  ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
  const char* const kEntry = "[Desktop Entry]\nExec=/usr/bin/vivuve\n";

  const struct {
    const char* what;
    std::string home;  // root's own when empty
    std::string config;
    const char* reason;
  } cases[] = {
      {"the other user's HOME", home.string(), "", "not root's own"},
      {"the other user's link as XDG_CONFIG_HOME", "", link.string(),
       "symbolic link that another user may change"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.home.empty()) setenv("HOME", c.home.c_str(), 1);
    if (c.config.empty()) {
      unsetenv("XDG_CONFIG_HOME");
    } else {
      setenv("XDG_CONFIG_HOME", c.config.c_str(), 1);
    }
    const std::string error = EnableAutostart(program_);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(systemEntry));

    std::ofstream(systemEntry) << kEntry;
    EXPECT_FALSE(AutostartEnabled(program_));
    EXPECT_NE(DisableAutostart(program_), "");
    EXPECT_EQ(ReadFile(systemEntry), kEntry);
    fs::remove(systemEntry);
    setenv("HOME", oldHome_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
  }
}

// A link of the user's own (here the superuser's) is followed.
TEST_F(AutostartPlacesTest, ALinkOfTheUsersOwnIsFollowed) {
  const fs::path real = root_ / "real-config";
  fs::create_directories(real);
  const fs::path link = root_ / "own-link";
  fs::create_directory_symlink(real, link);
  setenv("XDG_CONFIG_HOME", link.c_str(), 1);
  EXPECT_EQ(EnableAutostart(program_), "");
  EXPECT_TRUE(AutostartEnabled(program_));
  EXPECT_TRUE(fs::exists(real / "autostart" / "org.example.VivuVEPlaces.desktop"));
  EXPECT_EQ(DisableAutostart(program_), "");
  EXPECT_FALSE(fs::exists(real / "autostart" / "org.example.VivuVEPlaces.desktop"));
}

// Run by root with another user's environment, the program takes its own settings from
// root's home: the other user's Qt logging rules and configuration folders are not read.
// Root's own environment is left as it is.
TEST_F(AutostartPlacesTest, RootWithAnotherUsersEnvironmentTakesItsOwnSettings) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const passwd* root = ::getpwuid(0);
  ASSERT_NE(root, nullptr);
  const std::string rootsConfig = (fs::path(root->pw_dir) / ".config").string();
  const std::string other = (root_ / "home").string();
  const struct {
    const char* what;
    std::string home;
    std::string config;  // empty: not set
    bool taken;          // root's own settings taken instead
  } cases[] = {
      {"another user's HOME", other, "", true},
      {"another user's HOME and XDG_CONFIG_HOME", other, "/tmp/other/.config", true},
      {"root's HOME, another user's XDG_CONFIG_HOME", root->pw_dir, "/tmp/other/.config", true},
      {"root's own HOME", root->pw_dir, "", false},
      {"root's own HOME and a folder of its own", root->pw_dir,
       std::string(root->pw_dir) + "/.config-b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("HOME", c.home.c_str(), 1);
      if (!c.config.empty()) {
        setenv("XDG_CONFIG_HOME", c.config.c_str(), 1);
      } else {
        unsetenv("XDG_CONFIG_HOME");
      }
      setenv("XDG_CONFIG_DIRS", "/tmp/other/xdg", 1);
      setenv("QT_LOGGING_RULES", "*.debug=true", 1);
      setenv("QT_LOGGING_CONF", "/tmp/other/qtlogging.ini", 1);
      TakeOwnSettingsWhenRunAsSuperuser();
      const char* config = getenv("XDG_CONFIG_HOME");
      const bool taken =
          config != nullptr && config == rootsConfig && getenv("XDG_CONFIG_DIRS") == nullptr &&
          getenv("QT_LOGGING_RULES") == nullptr && getenv("QT_LOGGING_CONF") == nullptr;
      const bool kept = (c.config.empty() ? config == nullptr
                                          : config != nullptr && std::string(config) == c.config) &&
                        getenv("QT_LOGGING_RULES") != nullptr &&
                        getenv("QT_LOGGING_CONF") != nullptr;
      ::_exit(c.taken ? (taken ? 0 : 1) : (kept ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the other user's settings stay, 2: root's own changed";
  }
}

// A folder that others may write is refused, the user's own though it is.
TEST_F(AutostartPlacesTest, AFolderOthersMayWriteIsRefused) {
  fs::create_directories(Folder());
  ASSERT_EQ(::chmod(Folder().c_str(), 01777), 0);
  const std::string error = EnableAutostart(program_);
  EXPECT_NE(error.find("other users may change the folder"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(Entry()));
}

// An ordinary user (nobody, in a child) writes, reads and removes the entry in folders of
// its own, made as needed.
TEST_F(AutostartPlacesTest, AnOrdinaryUserUsesItsOwnFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const fs::path home = root_ / "home";
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), kOtherUser, kOtherUser), 0);
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", home.c_str(), 1);  // the child's; restored at the end
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
      ::_exit(10);
    }
    if (EnableAutostart(program_) != "") ::_exit(11);
    if (!AutostartEnabled(program_)) ::_exit(12);
    if (!fs::exists(home / ".config" / "autostart" / "org.example.VivuVEPlaces.desktop")) {
      ::_exit(13);
    }
    if (DisableAutostart(program_) != "" || AutostartEnabled(program_)) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no user change, 11: not written, 12: not read, "
                                       "13: not in the home, 14: not removed";
  struct stat st {};
  ASSERT_EQ(::stat((home / ".config").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUser);
}

}  // namespace
}  // namespace vivuve
