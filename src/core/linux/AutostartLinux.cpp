// The autostart entry on Linux: a desktop entry in $XDG_CONFIG_HOME/autostart/ (by
// default ~/.config/autostart/), as the XDG autostart rules describe it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "Autostart.h"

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
  std::ifstream in(AutostartEntryPath(autostart));
  if (!in) return false;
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
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ErrorText("create the folder", path.parent_path(), ec);

  // Written beside the entry and renamed over it, so that a failed write leaves the
  // older entry whole.
  fs::path temporary = path;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      return ErrorText("write", path, std::error_code(errno, std::generic_category()));
    }
    out << EntryText(autostart);
    out.flush();
    if (!out) {
      const std::error_code writeError(errno, std::generic_category());
      out.close();
      fs::remove(temporary, ec);
      return ErrorText("write", path, writeError);
    }
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return ErrorText("write", path, ec);
  }
  return {};
}

std::string DisableAutostart(const AutostartProgram& autostart) {
  const fs::path path = AutostartEntryPath(autostart);
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return ErrorText("remove", path, ec);
  return {};
}

}  // namespace vivuve
