// The autostart entry on Windows: a real shortcut in the user's Startup folder, written,
// read back through the shell and removed; and a place that cannot be written.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shobjidl.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "Autostart.h"
#include "ExeVersion.h"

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

}  // namespace
}  // namespace vivuve
