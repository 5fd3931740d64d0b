// Window messages on Linux: Close and Move through X11, Quit as SIGTERM, each only while
// the PID still names the process the snapshot saw.
#include <signal.h>

#include "ProcessSignal.h"
#include "WindowMessages.h"
#include "X11ProcessWindows.h"

namespace vivuve {

std::optional<std::uint64_t> RunningProcessStartTimeOf(std::uint32_t pid) {
  return RunningProcessStartTime(pid);
}

bool WindowMessagesNeedX11() {
  return true;
}

WindowMessageOutcome SendWindowMessage(const MessageTarget& target, WindowMessage message,
                                       const std::string& display, std::uint32_t,
                                       std::uint32_t lParam) {
  const auto stillSame = [&target] {
    return RunningProcessStartTime(target.processId) == target.startTime;
  };
  if (!stillSame()) return {WindowMessageResult::ProcessGone, 0, {}};

  if (message == WindowMessage::Quit) {
    // Checked once more while the process is held, so a reused PID is never signalled.
    if (SignalSameProcess(target.processId, target.startTime, SIGTERM)) {
      return {WindowMessageResult::Sent, 0, "SIGTERM"};
    }
    return {stillSame() ? WindowMessageResult::Refused : WindowMessageResult::ProcessGone, 0, {}};
  }

  const std::optional<int> reached =
      message == WindowMessage::Close
          ? CloseProcessWindowsX11(display, target.processId, stillSame)
          : MoveProcessWindowsX11(display, target.processId, MovePlaceOf(lParam).x,
                                  MovePlaceOf(lParam).y, stillSame);
  if (!reached) return {WindowMessageResult::NoDisplay, 0, {}};
  if (*reached < 0) return {WindowMessageResult::ProcessGone, 0, {}};
  if (*reached == 0) return {WindowMessageResult::NoWindow, 0, {}};
  return {WindowMessageResult::Sent, *reached, {}};
}

}  // namespace vivuve
