// Small rules on executable names: letter folding, service names, file parts, hex ids.
#include "NameRules.h"

#include <cstdio>

namespace vivuve {

// Only the bytes 'a'..'z' change; where char is signed, bytes above 0x7F are negative, fail both
// tests and pass through unchanged.
char FoldAtoZ(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string FoldAtoZ(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = FoldAtoZ(c);
  return folded;
}

bool EqualFoldingAtoZ(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAtoZ(a[i]) != FoldAtoZ(b[i])) return false;
  }
  return true;
}

std::string ServiceNameFromExeName(std::string_view exeName) {
  // The last of '.', '\' or ':' is taken, so a dot inside a folder part is not taken for an
  // extension: "dir.v\app" stays whole, while "app.exe" gives "app".
  const auto dot = exeName.find_last_of(".\\:");
  if (dot == std::string_view::npos || exeName[dot] != '.') return std::string(exeName);
  return std::string(exeName.substr(0, dot));
}

std::string FilePartOfWindowsPath(std::string_view path) {
  const auto sep = path.find_last_of("\\:");
  // With no separator the whole path is the file part; a trailing separator gives an empty one.
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string FilePartOfPosixPath(std::string_view path) {
  const auto sep = path.find_last_of('/');
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string HexId(std::uint32_t value) {
  // Eleven bytes hold "0x", eight digits and the terminating NUL; a 32-bit value never needs more
  // digits, so 255 gives "0x000000FF".
  char buffer[11];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
  return buffer;
}

bool IsHiddenStartArgument(std::string_view firstArgument) {
  const std::string folded = FoldAtoZ(firstArgument);
  return folded == "/H" || folded == "/HIDE";
}

}  // namespace vivuve
