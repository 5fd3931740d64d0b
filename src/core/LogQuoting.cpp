// The quoting of process-given bytes in log lines.
#include "LogQuoting.h"

#include <array>
#include <cstdio>

namespace vivuve {

// Each escape is four bytes, so the reserve covers only unescaped text; a newline, for example,
// becomes \x0A, so no raw line break reaches the log.
std::string QuotedForLog(std::string_view bytes) {
  std::string out = "\"";
  out.reserve(bytes.size() + 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Backslash and quote are escaped as well, so any backslash or quote in the output comes from
    // this function.
    if (byte < 0x20 || byte == 0x7f || c == '\\' || c == '"') {
      std::array<char, 5> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\x%02X", byte);
      out += escaped.data();
    } else {
      out += c;
    }
  }
  return out + '"';
}

}  // namespace vivuve
