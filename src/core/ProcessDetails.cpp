// The platform-free part of the process details: the command line as one line of text.
#include "ProcessDetails.h"

#include <cstdio>

namespace vivuve {

namespace {

bool NeedsQuotes(const std::string& argument) {
  // An empty argument is quoted, so it shows as "" and is not lost between the blanks.
  if (argument.empty()) return true;
  for (const char c : argument) {
    if (c == ' ' || c == '"' || c == '\t') return true;
  }
  return false;
}

}  // namespace

std::string CommandLineText(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty()) text += ' ';
    const bool quoted = NeedsQuotes(argument);
    if (quoted) text += '"';
    for (const char c : argument) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        text += escaped;
      } else if (quoted && (c == '"' || c == '\\')) {
        text += '\\';
        text += c;
      } else {
        text += c;
      }
    }
    if (quoted) text += '"';
  }
  return text;
}

}  // namespace vivuve
