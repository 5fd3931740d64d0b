// Starting the program with the user's session: the per-user autostart entry (a desktop
// entry in the XDG autostart folder, or a shortcut in the Windows Startup folder).
#pragma once

#include <filesystem>
#include <string>

namespace vivuve {

struct AutostartProgram {
  std::string appId;                    // names the entry on Linux (appId.desktop)
  std::string displayName;              // "VivuVE": the entry's name and the shortcut's
  std::string comment;                  // one line on what the program does
  std::filesystem::path executable;     // the program to start
  std::filesystem::path workingFolder;  // where it starts: where its blacklist.lst is
};

// Where the entry of `autostart` is kept for this user.
std::filesystem::path AutostartEntryPath(const AutostartProgram& autostart);

// True when the entry exists, is not switched off, and starts autostart.executable.
bool AutostartEnabled(const AutostartProgram& autostart);

// Writes the entry (replacing an older one). Returns an empty string on success, or a
// message for the user saying what could not be done.
std::string EnableAutostart(const AutostartProgram& autostart);

// Removes the entry; an entry that is not there is no error. Returns an empty string on
// success, or a message for the user.
std::string DisableAutostart(const AutostartProgram& autostart);

// To be called first thing, before the GUI library reads its settings. Run by the
// superuser with another user's environment (a HOME that is not the superuser's own from
// the password database, or an XDG_CONFIG_HOME outside it, as `sudo -E` leaves them),
// the program takes its own settings from the superuser's home: XDG_CONFIG_HOME is set
// to the superuser's configuration folder, and the other user's XDG_CONFIG_DIRS,
// QT_LOGGING_RULES and QT_LOGGING_CONF are dropped. Otherwise, and on Windows, nothing
// changes.
void TakeOwnSettingsWhenRunAsSuperuser();

}  // namespace vivuve
