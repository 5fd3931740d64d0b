// What an outside X client sees of the display the tests run on: window properties as
// they reached the server, and the top-level windows a process has mapped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// One connection of its own to $DISPLAY, as a compositor or window manager would hold.
class X11ServerView {
 public:
  X11ServerView();
  ~X11ServerView();
  X11ServerView(const X11ServerView&) = delete;
  X11ServerView& operator=(const X11ServerView&) = delete;

  bool ok() const;

  // The window's _NET_WM_WINDOW_OPACITY as an 8-bit level (0 to 255); a window without
  // the property is opaque (255).
  int OpacityLevel(std::uint32_t window) const;

  // Whether process `pid` has a mapped top-level window whose title begins with
  // `titlePrefix`.
  bool HasMappedTopLevel(long pid, const std::string& titlePrefix) const;

  // Whether process `pid` has any window on the display, mapped or not, top-level or
  // embedded in another client's (a tray icon).
  bool HasAnyWindow(long pid) const;

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};
