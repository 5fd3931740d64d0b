// Where the single-instance lock lives on Linux, on real folders: the user's private
// runtime folder, else a private folder under the home; nothing another user made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "SingleInstanceLinux.h"

namespace vivuve {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // "nobody"

class LockPlaceTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/vvlockplace-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    fs::create_directory(Run());
    fs::permissions(Run(), fs::perms(0755));
    fs::create_directory(Home());
    fs::permissions(Home(), fs::perms(0755));
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path Run() const { return base_ / "run"; }
  fs::path Home() const { return base_ / "home"; }
  fs::path RuntimeDir() const { return Run() / std::to_string(::geteuid()); }
  fs::path HomeDir() const { return Home() / ".local" / "state" / "vivuve"; }

  std::string Choose(std::string& reason) const {
    return SingleInstanceLockDirectory(::geteuid(), Run(), Home(), reason);
  }

  fs::path base_;
};

void MakeDir(const fs::path& dir, unsigned mode, uid_t owner = ::geteuid()) {
  fs::create_directories(dir);
  ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
  ASSERT_EQ(::chown(dir.c_str(), owner, static_cast<gid_t>(-1)), 0);
}

// The runtime folder only when it is private; else the home's own folder, where a
// user's link is followed and an open folder is closed again; a folder others may
// change is refused with a reason, never taken.
TEST_F(LockPlaceTest, RuntimeFolderOnlyWhenPrivateElseTheHomesElseNone) {
  const bool root = ::geteuid() == 0;
  enum class Place { Runtime, Home, None };
  const struct {
    const char* label;
    bool needsRoot;
    std::function<void(const LockPlaceTest&)> plant;
    Place chosen;
  } cases[] = {
      // The runtime folder.
      {"private runtime folder", false, [](auto& t) { MakeDir(t.RuntimeDir(), 0700); },
       Place::Runtime},
      {"no runtime folder", false, [](auto&) {}, Place::Home},
      {"a link to a private folder", false,
       [](auto& t) {
         MakeDir(t.base_ / "elsewhere", 0700);
         fs::create_directory_symlink(t.base_ / "elsewhere", t.RuntimeDir());
       },
       Place::Home},
      {"a file", false, [](auto& t) { std::ofstream(t.RuntimeDir()) << "x"; }, Place::Home},
      {"a folder of mode 0755", false, [](auto& t) { MakeDir(t.RuntimeDir(), 0755); }, Place::Home},
      {"another user's folder", true, [](auto& t) { MakeDir(t.RuntimeDir(), 0700, kOtherUser); },
       Place::Home},
      {"a runtime root others may write", false,
       [](auto& t) {
         MakeDir(t.RuntimeDir(), 0700);
         ASSERT_EQ(::chmod(t.Run().c_str(), 01777), 0);
       },
       Place::Home},
      // The home's own folders.
      {"the user's .local is a link", false,
       [](auto& t) {
         MakeDir(t.base_ / "dotfiles", 0755);
         fs::create_directory_symlink(t.base_ / "dotfiles", t.Home() / ".local");
       },
       Place::Home},
      {"the lock folder was left open (0755)", false, [](auto& t) { MakeDir(t.HomeDir(), 0755); },
       Place::Home},
      {"a home others may write", false,
       [](auto& t) { ASSERT_EQ(::chmod(t.Home().c_str(), 0777), 0); }, Place::None},
      {"another user's .local", true,
       [](auto& t) { MakeDir(t.Home() / ".local", 0755, kOtherUser); }, Place::None},
      {"another user's lock folder", true, [](auto& t) { MakeDir(t.HomeDir(), 0700, kOtherUser); },
       Place::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needsRoot && !root) {
      std::printf("skipped \"%s\": needs root to make another user's folder\n", c.label);
      continue;
    }
    for (const char* made : {"run", "home", "elsewhere", "dotfiles"}) fs::remove_all(base_ / made);
    MakeDir(Run(), 0755);
    MakeDir(Home(), 0755);
    c.plant(*this);
    std::string reason;
    const std::string chosen = Choose(reason);
    if (c.chosen == Place::None) {
      EXPECT_EQ(chosen, "");
      EXPECT_FALSE(reason.empty());
      continue;
    }
    EXPECT_EQ(chosen, c.chosen == Place::Runtime ? RuntimeDir().string() : HomeDir().string())
        << reason;
    // A folder of the user's, closed to everyone else, and no link itself (a link of the
    // user's on the way to it is followed).
    struct stat st {};
    ASSERT_EQ(::lstat(chosen.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

}  // namespace
}  // namespace vivuve
