// The autostart entry on Linux: a desktop entry in $XDG_CONFIG_HOME/autostart/ (by
// default ~/.config/autostart/), as the XDG autostart rules describe it. The entry is
// written only into a folder of the program's user, reached through no link that
// another user controls: the superuser started with another user's HOME (as `sudo -E`
// does) leaves that user's folders alone, and leaves the autostart entry alone
// altogether.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>
#include <vector>

#include "Autostart.h"
#include "BlacklistFileAccess.h"
#include "TemporaryFiles.h"
#include "UniqueFd.h"

namespace vivuve {

namespace fs = std::filesystem;

namespace {

// A value of type string or localestring: backslash and control characters escaped.
std::string EscapeString(const std::string& value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One argument of Exec: quoted when it holds a reserved character, with the characters
// ", `, $ and backslash escaped inside the quotes, and % doubled; then escaped as a
// string value.
std::string ExecArgument(const std::string& arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  const bool needsQuotes = arg.find_first_of(kReserved) != std::string::npos;
  if (needsQuotes) quoted += '"';
  for (const char c : arg) {
    if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  if (needsQuotes) quoted += '"';
  return EscapeString(quoted);
}

bool ValidUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::string Line(const char* key, const std::string& value) {
  return std::string(key) + "=" + value + "\n";
}

std::string EntryText(const AutostartProgram& autostart) {
  return "[Desktop Entry]\n" + Line("Type", "Application") +
         Line("Name", EscapeString(autostart.displayName)) +
         Line("Comment", EscapeString(autostart.comment)) +
         Line("Exec", ExecArgument(autostart.executable.string())) +
         Line("Path", EscapeString(autostart.workingFolder.string())) +
         Line("Icon", autostart.appId) + Line("Terminal", "false") +
         Line("X-GNOME-Autostart-enabled", "true");
}

std::string ErrorText(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return "Could not " + what + " " + path.string() + ": " + ec.message();
}

std::string ErrorText(const std::string& what, const fs::path& path, int error) {
  return ErrorText(what, path, std::error_code(error, std::generic_category()));
}

// Whether only the program's user may change the folder `st` describes: it is the
// user's, and nobody else may write it (a group of the user's own aside).
std::string NotTheUsersFolder(const fs::path& folder, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return ErrorText("use", folder, ENOTDIR);
  if (st.st_uid != ::geteuid()) {
    return "Could not use " + folder.string() +
           ": the folder belongs to another user, and the program writes only into the "
           "folders of the user it runs as.";
  }
  if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid())) {
    return "Could not use " + folder.string() + ": other users may change the folder.";
  }
  return {};
}

// True when only the superuser or the program's user can change what `st` (a link, or
// the folder holding it) describes.
bool OnlyTheUserChanges(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  if (S_ISLNK(st.st_mode)) return true;  // a link's own mode means nothing
  // In a folder others may write, a sticky bit lets none of them rename the user's entries.
  return (st.st_mode & S_ISVTX) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the folder `folder` one name at a time, following a symbolic link only where
// the link and the folder holding it can be changed by the superuser or the program's
// user alone: a link that another user controls could lead anywhere, a folder of the
// superuser's among them. On failure `errorNumber` is the system's error, or 0 with
// `error` saying which link was refused.
UniqueFd OpenWithoutForeignLinks(const fs::path& folder, int& errorNumber, std::string& error) {
  errorNumber = 0;
  const fs::path absolute = folder.is_absolute() ? folder : fs::current_path() / folder;
  std::vector<std::string> left;  // the names still to open, the next one last
  for (const auto& part : absolute.relative_path()) left.push_back(part.string());
  std::reverse(left.begin(), left.end());
  UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  fs::path reached = "/";
  int links = 0;
  while (at.valid() && !left.empty()) {
    const std::string name = std::move(left.back());
    left.pop_back();
    if (name.empty() || name == ".") continue;
    struct stat st {};
    if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      errorNumber = errno;
      return {};
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat holder {};
      if (::fstat(at.get(), &holder) != 0 || !OnlyTheUserChanges(st) ||
          !OnlyTheUserChanges(holder)) {
        error = "Could not use " + (reached / name).string() +
                ": it is a symbolic link that another user may change, and the program "
                "follows no such link.";
        return {};
      }
      if (++links > 40) {
        errorNumber = ELOOP;
        return {};
      }
      std::string target(4096, '\0');
      const ssize_t n = ::readlinkat(at.get(), name.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
        errorNumber = n < 0 ? errno : ENAMETOOLONG;
        return {};
      }
      target.resize(static_cast<std::size_t>(n));
      const fs::path targetPath(target);
      std::vector<std::string> parts;
      for (const auto& part : targetPath.relative_path()) parts.push_back(part.string());
      left.insert(left.end(), parts.rbegin(), parts.rend());
      if (targetPath.is_absolute()) {
        at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        reached = "/";
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      errorNumber = ENOTDIR;
      return {};
    }
    at.reset(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    reached = name == ".." ? reached.parent_path() : reached / name;
  }
  if (!at.valid()) {
    errorNumber = errno;
    return {};
  }
  UniqueFd fd(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) errorNumber = errno;
  return fd;
}

// The superuser's own home folder, from the password database; empty when not known.
std::string SuperusersHome() {
  const passwd* entry = ::getpwuid(0);
  return entry != nullptr && entry->pw_dir != nullptr ? std::string(entry->pw_dir) : std::string();
}

// True when `path` is `folder` or lies inside it, by name.
bool IsWithin(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

// Why the superuser leaves the autostart entry alone: run with another user's HOME (as
// `sudo -E` leaves it), every folder it would use is that user's choice. Empty when it
// is not the superuser, or runs with its own HOME.
std::string SuperuserWithAnotherHome() {
  if (::geteuid() != 0) return {};
  const char* home = std::getenv("HOME");
  const std::string own = SuperusersHome();
  if (home != nullptr && !own.empty() &&
      fs::path(home).lexically_normal() == fs::path(own).lexically_normal()) {
    return {};
  }
  return "The program runs as root with a HOME (" + std::string(home != nullptr ? home : "") +
         ") that is not root's own (" + own +
         "), as sudo -E leaves it: it leaves the autostart entry alone. Start it as the user "
         "whose session it should start with, or as root with root's own HOME.";
}

// Opens `folder`, a folder of the program's user, making it (and the folders above it,
// inside one of the user's own) where `create` says so and it is missing. `error` says
// why not: "" with an invalid result means the folder is not there (and `create` is off).
UniqueFd OpenUsersFolder(const fs::path& folder, bool create, std::string& error) {
  int openError = 0;
  UniqueFd fd = OpenWithoutForeignLinks(folder, openError, error);
  if (!fd.valid()) {
    if (!error.empty()) return {};
    if (openError != ENOENT || !folder.has_relative_path()) {
      error = ErrorText(create ? "create the folder" : "use", folder, openError);
      return {};
    }
    if (!create) return {};
    const UniqueFd parent = OpenUsersFolder(folder.parent_path(), true, error);
    if (!parent.valid()) return {};
    const std::string name = folder.filename().string();
    if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
      error = ErrorText("create the folder", folder, errno);
      return {};
    }
    // Made just now in a folder only the user may change: no one else put a link here.
    fd.reset(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      error = ErrorText("create the folder", folder, errno);
      return {};
    }
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = ErrorText("use", folder, errno);
    return {};
  }
  error = NotTheUsersFolder(folder, st);
  if (!error.empty()) return {};
  return fd;
}

// Opens the autostart folder of the entry at `path`: both it and the configuration
// folder above it must be the user's own.
UniqueFd OpenAutostartFolder(const fs::path& path, bool create, std::string& error) {
  const fs::path folder = path.parent_path();
  error = SuperuserWithAnotherHome();
  if (!error.empty()) return {};
  const UniqueFd config = OpenUsersFolder(folder.parent_path(), create, error);
  if (!config.valid()) return {};
  return OpenUsersFolder(folder, create, error);
}

// The entry's text, when it is a plain file of a sensible size in the user's own folder.
bool ReadEntry(const fs::path& path, std::string& text) {
  std::string error;
  const UniqueFd folder = OpenAutostartFolder(path, false, error);
  if (!folder.valid()) return false;
  const UniqueFd fd(::openat(folder.get(), path.filename().c_str(),
                             O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > 64 * 1024) return false;  // no desktop entry is this long
  }
}

}  // namespace

fs::path AutostartEntryPath(const AutostartProgram& autostart) {
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;  // a relative value is to be ignored
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    config = fs::path(home) / ".config";
  } else {
    config = fs::current_path() / ".config";
  }
  return config / "autostart" / (autostart.appId + ".desktop");
}

bool AutostartEnabled(const AutostartProgram& autostart) {
  std::string text;
  if (!ReadEntry(AutostartEntryPath(autostart), text)) return false;
  std::istringstream in(text);
  const std::string wantedExec = ExecArgument(autostart.executable.string());
  bool startsThisProgram = false;
  bool inMainGroup = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    if (line.starts_with("Exec=")) startsThisProgram = line.substr(5) == wantedExec;
  }
  return startsThisProgram;
}

std::string EnableAutostart(const AutostartProgram& autostart) {
  const fs::path path = AutostartEntryPath(autostart);
  if (!ValidUtf8(autostart.executable.string()) || !ValidUtf8(autostart.workingFolder.string())) {
    return "Could not write " + path.string() +
           ": the program's path or folder is not valid UTF-8 text.";
  }
  std::string error;
  const UniqueFd folder = OpenAutostartFolder(path, true, error);
  if (!folder.valid()) return error;
  const std::string fileName = path.filename().string();
  RemoveStaleTemporaries(folder.get(), fileName);

  // Written beside the entry under a fresh name of its own, never through a link or into
  // a file that was there, and renamed over it, so that a failed write leaves the older
  // entry whole.
  std::string temporary;
  UniqueFd out;
  for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
    temporary = NewTemporaryNameOf(fileName);
    out.reset(::openat(folder.get(), temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid() && errno != EEXIST) return ErrorText("write", path, errno);
  }
  if (!out.valid()) return ErrorText("write", path, EEXIST);
  if (!WriteAll(out.get(), EntryText(autostart)) || ::fsync(out.get()) != 0) {
    const int writeError = errno;
    out.reset();
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return ErrorText("write", path, writeError);
  }
  out.reset();
  if (::renameat(folder.get(), temporary.c_str(), folder.get(), fileName.c_str()) != 0) {
    const int renameError = errno;
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return ErrorText("write", path, renameError);
  }
  return {};
}

std::string DisableAutostart(const AutostartProgram& autostart) {
  const fs::path path = AutostartEntryPath(autostart);
  std::string error;
  const UniqueFd folder = OpenAutostartFolder(path, false, error);
  if (!folder.valid()) return error.empty() ? std::string() : error;  // no folder: no entry
  if (::unlinkat(folder.get(), path.filename().c_str(), 0) != 0 && errno != ENOENT) {
    return ErrorText("remove", path, errno);
  }
  return {};
}

void TakeOwnSettingsWhenRunAsSuperuser() {
  if (::geteuid() != 0) return;
  const std::string own = SuperusersHome();
  if (own.empty()) return;
  const char* home = std::getenv("HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const bool ownHome =
      home != nullptr && fs::path(home).lexically_normal() == fs::path(own).lexically_normal();
  const bool ownConfig = config == nullptr || config[0] != '/' || IsWithin(config, own);
  if (ownHome && ownConfig) return;
  // Another user's environment: Qt would read that user's logging rules (and more) from
  // these and obey them.
  ::setenv("XDG_CONFIG_HOME", (fs::path(own) / ".config").c_str(), 1);
  ::unsetenv("XDG_CONFIG_DIRS");
  ::unsetenv("QT_LOGGING_RULES");
  ::unsetenv("QT_LOGGING_CONF");
}

}  // namespace vivuve
