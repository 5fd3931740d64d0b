// The autostart entry on Windows: a real shortcut in the user's Startup folder, written,
// read back through the shell and removed; a place that cannot be written; and a Startup
// folder of another user's, or a link put where the shortcut goes.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shobjidl.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Autostart.h"
#include "ExeVersion.h"
#include "WineUnixOwner.h"

namespace vivuve {
namespace {

namespace fs = std::filesystem;

// The shortcut's working folder, as the shell reads it.
std::wstring WorkingFolderOf(const fs::path& shortcut) {
  std::wstring folder;
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return folder;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      wchar_t buffer[MAX_PATH + 1] = {};
      if (SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ)) &&
          SUCCEEDED(link->GetWorkingDirectory(buffer, MAX_PATH))) {
        folder = buffer;
      }
      file->Release();
    }
    link->Release();
  }
  ::CoUninitialize();
  return folder;
}

class WindowsAutostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name of this run's own: the user's real entry is never touched.
    program_.appId = "org.example.VivuVETest";
    program_.displayName = "VivuVE test " + std::to_string(::GetCurrentProcessId());
    program_.comment = "Keeps unwanted programs from running";
    program_.executable = fs::path(OwnExecutablePath());
    program_.workingFolder = fs::temp_directory_path();
    if (!program_.workingFolder.has_filename()) {
      program_.workingFolder = program_.workingFolder.parent_path();  // no trailing separator
    }
    entry_ = AutostartEntryPath(program_);
    ASSERT_FALSE(entry_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(entry_, ec);
  }

  AutostartProgram program_;
  fs::path entry_;
};

TEST_F(WindowsAutostart, SwitchedOnIsAShortcutToThisProgramInItsFolderAndOffRemovesIt) {
  EXPECT_FALSE(AutostartEnabled(program_));
  ASSERT_EQ(EnableAutostart(program_), "");
  EXPECT_TRUE(fs::exists(entry_));
  EXPECT_EQ(entry_.filename(), fs::path(program_.displayName + ".lnk"));
  EXPECT_TRUE(AutostartEnabled(program_));
  EXPECT_EQ(WorkingFolderOf(entry_), program_.workingFolder.wstring());

  // The same entry for another program does not count as this one's.
  AutostartProgram other = program_;
  other.executable = program_.executable.parent_path() / "victim.exe";
  EXPECT_FALSE(AutostartEnabled(other));

  EXPECT_EQ(DisableAutostart(program_), "");
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_FALSE(AutostartEnabled(program_));
  EXPECT_EQ(DisableAutostart(program_), "");  // nothing there: no error
}

TEST_F(WindowsAutostart, AShortcutThatCannotBeWrittenIsReportedAndNotOn) {
  // A folder where the shortcut file would go: the shell cannot save it there.
  ASSERT_TRUE(fs::create_directories(entry_));
  const std::string error = EnableAutostart(program_);
  EXPECT_NE(error, "");
  EXPECT_NE(error.find(entry_.filename().string()), std::string::npos) << error;
  EXPECT_FALSE(AutostartEnabled(program_));
}

// The user's Startup folder moved, as the user may move it, to a fresh folder for one
// test; the user's own setting comes back at the end.
class MovedStartupFolder : public WindowsAutostart {
 protected:
  static constexpr wchar_t kKey[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("vvstartup-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(folder_);
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_),
              ERROR_SUCCESS);
    wchar_t old[MAX_PATH * 2] = {};
    DWORD size = sizeof old;
    DWORD type = 0;
    hadValue_ = ::RegQueryValueExW(key_, L"Startup", nullptr, &type, reinterpret_cast<BYTE*>(old),
                                   &size) == ERROR_SUCCESS;
    oldType_ = type;
    oldValue_.assign(old, size / sizeof(wchar_t));
    const std::wstring value = folder_.wstring();
    ASSERT_EQ(
        ::RegSetValueExW(key_, L"Startup", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
    WindowsAutostart::SetUp();
    ASSERT_EQ(entry_.parent_path(), folder_) << "the Startup folder could not be moved here";
  }
  void TearDown() override {
    WindowsAutostart::TearDown();
    if (key_ != nullptr) {
      if (hadValue_) {
        ::RegSetValueExW(key_, L"Startup", 0, oldType_,
                         reinterpret_cast<const BYTE*>(oldValue_.data()),
                         static_cast<DWORD>(oldValue_.size() * sizeof(wchar_t)));
      } else {
        ::RegDeleteValueW(key_, L"Startup");
      }
      ::RegCloseKey(key_);
    }
    ChownUnderWine(folder_.wstring(), 0);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  fs::path folder_;
  HKEY key_ = nullptr;
  bool hadValue_ = false;
  DWORD oldType_ = REG_SZ;
  std::wstring oldValue_;
};

TEST_F(MovedStartupFolder, AFolderOfAnotherUsersIsRefusedWithAReason) {
  if (!ChownUnderWine(folder_.wstring(), 65534)) {
    GTEST_SKIP() << "another account's folder is made only under Wine run by the superuser";
  }
  const std::string error = EnableAutostart(program_);
  EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(folder_));
  EXPECT_FALSE(AutostartEnabled(program_));

  // Back in the user's hands, the same folder takes the entry.
  ASSERT_TRUE(ChownUnderWine(folder_.wstring(), 0));
  EXPECT_EQ(EnableAutostart(program_), "");
  EXPECT_TRUE(AutostartEnabled(program_));
}

// A link put where the shortcut goes is replaced, never written through.
TEST_F(MovedStartupFolder, ALinkWhereTheShortcutGoesIsNotWrittenThrough) {
  const fs::path victim =
      fs::temp_directory_path() / ("vvvictim-" + std::to_string(::GetCurrentProcessId()) + ".txt");
  std::ofstream(victim, std::ios::binary) << "the victim's content";
  if (!::CreateSymbolicLinkW(entry_.c_str(), victim.c_str(), 0)) {
    const DWORD error = ::GetLastError();
    fs::remove(victim);
    GTEST_SKIP() << "no symbolic links here (error " << error << ")";
  }
  EXPECT_EQ(EnableAutostart(program_), "");
  std::ifstream in(victim, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the victim's content");
  in.close();
  EXPECT_TRUE(AutostartEnabled(program_));
  std::error_code ec;
  EXPECT_FALSE(fs::is_symlink(entry_, ec));
  fs::remove(victim, ec);
}

}  // namespace
}  // namespace vivuve
