// Window messages to one process: close, move or quit its top-level windows, sent only
// while the process is still the one a snapshot saw. Implemented once per platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vivuve {

enum class WindowMessage { Move, Close, Quit };

// The process a message is meant for, as a snapshot recorded it: a PID alone may name
// another process by the time the message goes out.
struct MessageTarget {
  std::uint32_t processId = 0;
  std::uint64_t startTime = 0;  // as the snapshot recorded it
};

enum class WindowMessageResult {
  Sent,          // reached `windows` windows; for Quit, the process was asked to end
  NoWindow,      // the process has no window that takes this message
  ProcessGone,   // the PID no longer names the process the snapshot saw: nothing sent
  Refused,       // the process may not be asked to end (another user's, for example)
  NoDisplay,     // the window system could not be reached
  NotAvailable,  // this build cannot send this message
};

struct WindowMessageOutcome {
  WindowMessageResult result = WindowMessageResult::NotAvailable;
  int windows = 0;
  std::string means;  // how a Quit was delivered, for the user ("SIGTERM")
};

// Where a Move takes the windows' top-left corner: L.Param as in WM_MOVE, x in the low
// word and y in the high word, both signed.
struct MovePlace {
  int x = 0;
  int y = 0;
};
inline MovePlace MovePlaceOf(std::uint32_t lParam) {
  return {static_cast<std::int16_t>(lParam & 0xFFFFu), static_cast<std::int16_t>(lParam >> 16)};
}
inline std::uint32_t LParamOf(MovePlace place) {
  return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(place.y)) << 16) |
         static_cast<std::uint16_t>(place.x);
}

// Sends `message` with its two parameters to the top-level windows of `target`.
// `display` names the window system's display where the platform has several (empty:
// the session's own). A Move takes the windows to MovePlaceOf(lParam); where messages
// are Windows messages, Close and Quit carry both parameters as given (WM_QUIT's W.Param
// is the code the message loop ends with).
WindowMessageOutcome SendWindowMessage(const MessageTarget& target, WindowMessage message,
                                       const std::string& display, std::uint32_t wParam = 0,
                                       std::uint32_t lParam = 0);

// True where Close and Move work through an X11 display only.
bool WindowMessagesNeedX11();

// The start time of the running process `pid` as a snapshot records it; nothing when no
// such process runs (or this platform does not tell).
std::optional<std::uint64_t> RunningProcessStartTimeOf(std::uint32_t pid);

}  // namespace vivuve
