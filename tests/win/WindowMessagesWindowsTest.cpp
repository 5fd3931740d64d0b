// Window messages on the real Windows API under Wine, on a private X display: Close,
// Move and Quit reach the windows of a real windowed program, and only while it is the
// process the caller recorded.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "ExeVersion.h"
#include "ProcessBackendWindows.h"
#include "WindowMessages.h"

namespace vivuve {
namespace {

using namespace std::chrono_literals;

constexpr DWORD kWaitMs = 60'000;  // generous: Wine starts processes slowly

std::string SiblingPath(const char* fileName) {
  const std::string own = OwnExecutablePath();
  return own.substr(0, own.find_last_of("\\:") + 1) + fileName;
}

// A started program; terminated if it still runs at the end.
class Program {
 public:
  explicit Program(const std::string& exe, const std::string& argument = {}) {
    std::string commandLine = "\"" + exe + "\" " + argument;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (::CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         nullptr, &startup, &info)) {
      process_.reset(info.hProcess);
      ::CloseHandle(info.hThread);
      pid_ = info.dwProcessId;
    }
  }
  ~Program() {
    if (process_ && Running()) {
      ::TerminateProcess(process_.get(), 1);
      ::WaitForSingleObject(process_.get(), kWaitMs);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return static_cast<bool>(process_); }
  DWORD pid() const { return pid_; }
  bool Running() const { return ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
  // Still running after `ms`: a message or termination that would end it has done so by
  // then.
  bool RunsOnFor(DWORD ms) const {
    return ::WaitForSingleObject(process_.get(), ms) == WAIT_TIMEOUT;
  }
  // The exit code once it has ended; nothing when it does not end in time.
  std::optional<DWORD> WaitForExitCode() const {
    if (::WaitForSingleObject(process_.get(), kWaitMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }
  MessageTarget Target() const { return {pid_, RunningProcessStartTimeOf(pid_).value_or(0)}; }

 private:
  UniqueHandle process_;
  DWORD pid_ = 0;
};

// The shown window titled `title`, once it is there.
HWND WaitForWindow(const char* title) {
  for (auto waited = 0ms; waited < std::chrono::milliseconds(kWaitMs); waited += 50ms) {
    const HWND window = ::FindWindowA("VivuVEWindowed", title);
    if (window != nullptr && ::IsWindowVisible(window)) return window;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

bool WaitForPlace(HWND window, int x, int y) {
  for (auto waited = 0ms; waited < std::chrono::milliseconds(kWaitMs); waited += 50ms) {
    RECT rect{};
    if (::GetWindowRect(window, &rect) && rect.left == x && rect.top == y) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(WindowsWindowMessages, CloseReachesTheProgramsWindowAndItCloses) {
  Program windowed(SiblingPath("windowed.exe"), "close-me");
  ASSERT_TRUE(windowed.started());
  ASSERT_NE(WaitForWindow("close-me"), nullptr);

  const WindowMessageOutcome outcome =
      SendWindowMessage(windowed.Target(), WindowMessage::Close, {});
  EXPECT_EQ(outcome.result, WindowMessageResult::Sent);
  EXPECT_EQ(outcome.windows, 1);
  EXPECT_EQ(windowed.WaitForExitCode(), std::optional<DWORD>(10));  // closed, not quit
}

TEST(WindowsWindowMessages, MoveTakesTheWindowToThePlaceGiven) {
  Program windowed(SiblingPath("windowed.exe"), "move-me");
  ASSERT_TRUE(windowed.started());
  const HWND window = WaitForWindow("move-me");
  ASSERT_NE(window, nullptr);

  const WindowMessageOutcome outcome =
      SendWindowMessage(windowed.Target(), WindowMessage::Move, {}, 0, LParamOf({321, 123}));
  EXPECT_EQ(outcome.result, WindowMessageResult::Sent);
  EXPECT_EQ(outcome.windows, 1);
  EXPECT_TRUE(WaitForPlace(window, 321, 123));
  EXPECT_TRUE(windowed.Running());
}

TEST(WindowsWindowMessages, QuitEndsTheMessageLoopOfTheWindowsThread) {
  Program windowed(SiblingPath("windowed.exe"), "quit-me");
  ASSERT_TRUE(windowed.started());
  ASSERT_NE(WaitForWindow("quit-me"), nullptr);

  const WindowMessageOutcome outcome =
      SendWindowMessage(windowed.Target(), WindowMessage::Quit, {}, 42, 7);
  EXPECT_EQ(outcome.result, WindowMessageResult::Sent);
  EXPECT_GE(outcome.windows, 1);
  EXPECT_NE(outcome.means.find("posted to 1 thread of"), std::string::npos) << outcome.means;
  // W.Param is the code the message loop ends with, not the code of a closed window (10).
  EXPECT_EQ(windowed.WaitForExitCode(), std::optional<DWORD>(42));
}

// A process that took the PID over looks like a recorded start time that differs: the
// target is crafted from the real running program with another start time.
TEST(WindowsWindowMessages, NothingIsSentToAProcessOtherThanTheOneRecorded_CraftedTarget) {
  Program windowed(SiblingPath("windowed.exe"), "not-me");
  ASSERT_TRUE(windowed.started());
  const HWND window = WaitForWindow("not-me");
  ASSERT_NE(window, nullptr);
  RECT before{};
  ASSERT_TRUE(::GetWindowRect(window, &before));

  MessageTarget other = windowed.Target();
  ASSERT_NE(other.startTime, 0u);
  other.startTime += 1;
  for (WindowMessage message : {WindowMessage::Close, WindowMessage::Move, WindowMessage::Quit}) {
    const WindowMessageOutcome outcome =
        SendWindowMessage(other, message, {}, 0, LParamOf({500, 400}));
    EXPECT_EQ(outcome.result, WindowMessageResult::ProcessGone);
    EXPECT_EQ(outcome.windows, 0);
  }
  // A move is done when its call returns; a close or quit ends the program within the
  // bound.
  RECT after{};
  ASSERT_TRUE(::GetWindowRect(window, &after));
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  EXPECT_TRUE(windowed.RunsOnFor(2000));
  // The program's own quit, read after anything posted to it before: its code is the one
  // its loop ends with.
  EXPECT_EQ(SendWindowMessage(windowed.Target(), WindowMessage::Quit, {}, 42, 0).result,
            WindowMessageResult::Sent);
  EXPECT_EQ(windowed.WaitForExitCode(), std::optional<DWORD>(42));
}

TEST(WindowsWindowMessages, AProgramWithoutWindowsGetsNothing) {
  // The victim sets the event from its main(): by then a window it had would exist.
  const std::string eventName = "VivuVEVictimUp" + std::to_string(::GetCurrentProcessId());
  const UniqueHandle up(::CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
  ASSERT_TRUE(up);
  Program victim(SiblingPath("victim.exe"), eventName);
  ASSERT_TRUE(victim.started());
  ASSERT_EQ(::WaitForSingleObject(up.get(), kWaitMs), WAIT_OBJECT_0) << "the victim never ran";
  for (WindowMessage message : {WindowMessage::Close, WindowMessage::Move, WindowMessage::Quit}) {
    EXPECT_EQ(SendWindowMessage(victim.Target(), message, {}).result,
              WindowMessageResult::NoWindow);
  }
  EXPECT_TRUE(victim.RunsOnFor(2000));
}

}  // namespace
}  // namespace vivuve
