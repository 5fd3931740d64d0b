// Writing and splitting the bytes of "blacklist.lst".
#include "BlacklistFormat.h"

#include <cstddef>

namespace vivuve {

namespace {
constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr char kNUL = '\0';

constexpr bool EndsLine(char c) {
  return c == kCR || c == kLF || c == kNUL;
}
}  // namespace

std::vector<std::string> SplitBlacklistText(std::string_view bytes) {
  std::vector<std::string> entries;
  const std::size_t size = bytes.size();
  std::size_t pos = 0;
  // A NUL ends the text, so the scan stops at it like at the end of the bytes.
  while (pos < size && bytes[pos] != kNUL) {
    const std::size_t start = pos;
    while (pos < size && !EndsLine(bytes[pos])) ++pos;
    entries.emplace_back(bytes.substr(start, pos - start));
    if (pos < size && bytes[pos] == kCR) ++pos;
    if (pos < size && bytes[pos] == kLF) ++pos;
  }
  return entries;
}

std::string JoinBlacklistText(const std::vector<std::string>& entries) {
  std::size_t total = 0;
  for (const std::string& entry : entries) total += entry.size() + 2;
  std::string text;
  text.reserve(total);
  for (const std::string& entry : entries) {
    text += entry;
    text += kCR;
    text += kLF;
  }
  return text;
}

}  // namespace vivuve
