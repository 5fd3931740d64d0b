// The display platform the program asks its toolkit for, from the session it starts in.
#pragma once

#include <string>

namespace vivuve {

// What the session offers the program's windows.
struct SessionDisplays {
  bool chosenByUser = false;  // the user named a platform (QT_QPA_PLATFORM is set)
  bool x11 = false;           // an X server is at hand (DISPLAY), XWayland included
  bool wayland = false;       // a Wayland compositor is at hand (WAYLAND_DISPLAY)
};

// The platform list to ask for, or empty to leave the toolkit's own choice. The program
// places its windows itself, opens its warning at the pointer and sends X11 messages:
// none of that works for a native Wayland client, so where an X server is at hand and
// the user has not chosen, X11 comes first (Wayland stays the fallback when the X
// server cannot be reached). Pure logic, the same on every system.
std::string PreferredDisplayPlatform(const SessionDisplays& session);

// The displays of the session this process runs in (Windows: none of them).
SessionDisplays CurrentSessionDisplays();

}  // namespace vivuve
