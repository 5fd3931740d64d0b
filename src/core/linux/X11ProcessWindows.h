// The X11 side of window messages: the top-level windows of a process, found by
// _NET_WM_PID, closed politely or moved.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vivuve {

// Each opens its own connection to `display` (empty: DISPLAY of the environment) and
// acts on the top-level windows whose _NET_WM_PID is `pid`, made on this host, once
// `stillSame` has confirmed (after the windows were found) that the PID still names the
// intended process. The result is the number of windows reached, or nothing when the
// display cannot be opened (or X11 is not built in), and -1 when `stillSame` said no.
//
// Close: an ICCCM WM_DELETE_WINDOW client message to each window that takes it.
std::optional<int> CloseProcessWindowsX11(const std::string& display, std::uint32_t pid,
                                          const std::function<bool()>& stillSame);
// Move: moves each mapped window's top-left corner to (x, y) on the root window.
std::optional<int> MoveProcessWindowsX11(const std::string& display, std::uint32_t pid, int x,
                                         int y, const std::function<bool()>& stillSame);

}  // namespace vivuve
