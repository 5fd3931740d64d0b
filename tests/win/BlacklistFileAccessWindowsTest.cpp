// The blacklist file on the real Windows API (under Wine here): the one-step
// replacement, the read-only attribute, sharing, the size limit, stale temporaries and
// the file's owner.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BlacklistFileAccess.h"
#include "WineUnixOwner.h"

namespace vivuve {
namespace {

// A fresh folder under the temporary folder, removed with its files at the end.
class BlacklistFileWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    ASSERT_GT(::GetTempPathA(MAX_PATH, temp), 0u);
    for (int i = 0; i < 100 && dir_.empty(); ++i) {
      const std::string dir = std::string(temp) + "vvfile-" +
                              std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(i);
      if (::CreateDirectoryA(dir.c_str(), nullptr)) dir_ = dir;
    }
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    for (const auto& name : Listing()) {
      ::SetFileAttributesA(Path(name).c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileA(Path(name).c_str());
    }
    ::RemoveDirectoryA(dir_.c_str());
  }

  std::string Path(const std::string& name = "blacklist.lst") const { return dir_ + "\\" + name; }

  void Write(const std::string& name, const std::string& bytes) const {
    const HANDLE file = ::CreateFileA(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
    ::CloseHandle(file);
  }

  std::string Read() const {
    std::string bytes;
    const FileOutcome outcome = ReadBlacklistFile(Path(), bytes);
    EXPECT_TRUE(outcome.ok()) << outcome.reason;
    return bytes;
  }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found{};
    const HANDLE search = ::FindFirstFileA((dir_ + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

TEST_F(BlacklistFileWindowsTest, ReplacesInOneStepAndRemovesStaleTemporaries) {
  std::string bytes;
  EXPECT_EQ(ReadBlacklistFile(Path(), bytes).status, FileStatus::NotFound);
  ASSERT_TRUE(ReplaceBlacklistFile(Path(), "a\r\n").ok());
  EXPECT_EQ(Read(), "a\r\n");

  Write("blacklist.lst.vvtmp-Ab12Cd", "stale");
  Write("blacklist.lst.bak", "kept");
  const FileOutcome outcome = ReplaceBlacklistFile(Path(), "b\r\nc\r\n");
  ASSERT_TRUE(outcome.ok()) << outcome.reason;
  EXPECT_EQ(Read(), "b\r\nc\r\n");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"blacklist.lst", "blacklist.lst.bak"}));
}

// The old content stays whole when the file may not be replaced: it is read-only, or
// another program holds it open without letting it be deleted.
TEST_F(BlacklistFileWindowsTest, RefusedReplaceKeepsTheOldFile) {
  Write("blacklist.lst", "old\r\n");
  ASSERT_TRUE(::SetFileAttributesA(Path().c_str(), FILE_ATTRIBUTE_READONLY));
  FileOutcome outcome = ReplaceBlacklistFile(Path(), "new\r\n");
  EXPECT_EQ(outcome.status, FileStatus::CannotCreate);
  EXPECT_FALSE(outcome.reason.empty());
  EXPECT_EQ(Read(), "old\r\n");
  ASSERT_TRUE(::SetFileAttributesA(Path().c_str(), FILE_ATTRIBUTE_NORMAL));

  const HANDLE held = ::CreateFileA(Path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  outcome = ReplaceBlacklistFile(Path(), "new\r\n");
  ::CloseHandle(held);
  EXPECT_EQ(outcome.status, FileStatus::CannotCreate);
  EXPECT_EQ(Read(), "old\r\n");
  EXPECT_EQ(Listing(), std::vector<std::string>{"blacklist.lst"}) << "a temporary file was left";
}

TEST_F(BlacklistFileWindowsTest, ReadRefusals) {
  // Another program writing the file: others may not read it while it is open.
  Write("blacklist.lst", "x\r\n");
  const HANDLE writer = ::CreateFileA(Path().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  std::string bytes;
  FileOutcome outcome = ReadBlacklistFile(Path(), bytes);
  ::CloseHandle(writer);
  EXPECT_EQ(outcome.status, FileStatus::CannotOpen);
  EXPECT_FALSE(outcome.reason.empty());

  Write("blacklist.lst", std::string(static_cast<std::size_t>(kMaxBlacklistFileBytes) + 1, 'x'));
  outcome = ReadBlacklistFile(Path(), bytes);
  EXPECT_EQ(outcome.status, FileStatus::CannotOpen);
  EXPECT_EQ(outcome.reason, TooLargeReason());

  ::DeleteFileA(Path().c_str());
  ASSERT_TRUE(::CreateDirectoryA(Path().c_str(), nullptr));
  EXPECT_EQ(ReadBlacklistFile(Path(), bytes).status, FileStatus::NotFound);
  EXPECT_EQ(ReplaceBlacklistFile(Path(), "a\r\n").status, FileStatus::CannotCreate);
  ::RemoveDirectoryA(Path().c_str());
}

// A file another account owns is not read: anyone may have put it there. (Wine keeps no
// owner a program sets, so the administrators' and the system's files, which are read
// too, cannot be made here.)
TEST_F(BlacklistFileWindowsTest, AFileOfAnotherAccountIsNotRead) {
  Write("blacklist.lst", "zzvvplanted\r\n");
  std::string bytes;
  FileOutcome outcome = ReadBlacklistFile(Path(), bytes);
  EXPECT_TRUE(outcome.ok()) << outcome.reason;  // the user's own
  EXPECT_EQ(bytes, "zzvvplanted\r\n");

  const std::string path = Path();
  const std::wstring wide(path.begin(), path.end());
  if (!ChownUnderWine(wide, 65534)) {
    GTEST_SKIP() << "another account's file is made only under Wine run by the superuser";
  }
  bytes.clear();
  outcome = ReadBlacklistFile(Path(), bytes);
  EXPECT_EQ(outcome.status, FileStatus::CannotOpen);
  EXPECT_EQ(outcome.reason, kForeignFileReason);
  EXPECT_TRUE(bytes.empty());
  ChownUnderWine(wide, 0);
}

}  // namespace
}  // namespace vivuve
