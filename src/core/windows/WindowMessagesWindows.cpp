// Window messages on Windows: Close and Move to the visible top-level windows of a
// process, Quit to the threads of its windows; sent only while the process is still the
// one the snapshot saw.
#include <algorithm>
#include <vector>

#include "ProcessBackendWindows.h"
#include "WindowMessages.h"

namespace vivuve {

namespace {

struct ProcessWindows {
  DWORD processId = 0;
  bool visibleOnly = true;
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  auto& found = *reinterpret_cast<ProcessWindows*>(context);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == found.processId && (!found.visibleOnly || ::IsWindowVisible(window))) {
    found.windows.push_back(window);
  }
  return TRUE;
}

// The top-level windows of the process, in the window manager's Z order.
std::vector<HWND> TopLevelWindowsOf(DWORD processId, bool visibleOnly) {
  ProcessWindows found{processId, visibleOnly, {}};
  ::EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&found));
  return found.windows;
}

bool StillOwnedBy(HWND window, DWORD processId) {
  DWORD owner = 0;
  return ::IsWindow(window) && ::GetWindowThreadProcessId(window, &owner) != 0 &&
         owner == processId;
}

}  // namespace

std::optional<std::uint64_t> RunningProcessStartTimeOf(std::uint32_t pid) {
  return RunningProcessCreationTime(pid);
}

bool WindowMessagesNeedX11() {
  return false;
}

WindowMessageOutcome SendWindowMessage(const MessageTarget& target, WindowMessage message,
                                       const std::string&, std::uint32_t wParam,
                                       std::uint32_t lParam) {
  const DWORD pid = target.processId;
  const auto stillSame = [&] { return RunningProcessCreationTime(pid) == target.startTime; };
  if (!stillSame()) return {WindowMessageResult::ProcessGone, 0, {}};

  // Quit goes to every thread that owns a top-level window, shown or not (a program's
  // main window may be hidden in its tray); Close and Move only to the shown windows.
  const bool quit = message == WindowMessage::Quit;
  const std::vector<HWND> windows = TopLevelWindowsOf(pid, !quit);
  if (windows.empty()) return {WindowMessageResult::NoWindow, 0, {}};
  // The windows were listed while the process was the one the snapshot saw; a window
  // whose owner changed since is left alone.
  if (!stillSame()) return {WindowMessageResult::ProcessGone, 0, {}};

  int reached = 0;
  if (quit) {
    std::vector<DWORD> threads;
    for (HWND window : windows) {
      if (!StillOwnedBy(window, pid)) continue;
      const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
      ++reached;
      if (std::find(threads.begin(), threads.end(), thread) == threads.end()) {
        threads.push_back(thread);
      }
    }
    int posted = 0;
    for (DWORD thread : threads) {
      if (::PostThreadMessageA(thread, WM_QUIT, wParam, static_cast<LPARAM>(lParam))) ++posted;
    }
    if (posted == 0) {
      return {stillSame() ? WindowMessageResult::Refused : WindowMessageResult::ProcessGone, 0, {}};
    }
    return {WindowMessageResult::Sent, reached,
            "WM_QUIT posted to " + std::to_string(posted) +
                (posted == 1 ? " thread of " : " threads of ") + std::to_string(reached) +
                (reached == 1 ? " window" : " windows")};
  }

  for (HWND window : windows) {
    if (!StillOwnedBy(window, pid)) continue;
    bool sent = false;
    if (message == WindowMessage::Close) {
      sent = ::PostMessageA(window, WM_CLOSE, wParam, static_cast<LPARAM>(lParam)) != 0;
    } else {
      // The window is really moved; Windows then sends it WM_MOVE with the new place.
      // Asynchronous: a window whose thread hangs does not hold up the sender.
      const MovePlace place = MovePlaceOf(lParam);
      sent = ::SetWindowPos(window, nullptr, place.x, place.y, 0, 0,
                            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS) != 0;
    }
    if (sent) ++reached;
  }
  if (reached == 0) {
    return {stillSame() ? WindowMessageResult::Refused : WindowMessageResult::ProcessGone, 0, {}};
  }
  return {WindowMessageResult::Sent, reached, {}};
}

}  // namespace vivuve
