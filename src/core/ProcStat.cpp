/*
 * Parses one line of a Linux /proc/<pid>/stat file into a ProcStat. The name is taken between the
 * first '(' and the last ')', so a name that holds blanks or parentheses itself stays whole.
 * NextField splits the rest on blanks and ToNumber converts the kept fields, so fields 3, 4, 9,
 * 18, 20 and 22 are stored. A line that ends before field 22, or a kept field that is not wholly a
 * number, makes the parse fail.
 */
#include "ProcStat.h"

#include <charconv>

namespace vivuve {

namespace {

// Moves `rest` past the next blank-separated field and returns that field.
std::string_view NextField(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const auto end = rest.find(' ');
  std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

template <typename T>
bool ToNumber(std::string_view field, T& value) {
  if (field.empty()) return false;
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // Both checks are needed: from_chars succeeds on a numeric prefix, so "12x" would otherwise pass
  // as 12.
  return ec == std::errc() && ptr == field.data() + field.size();
}

}  // namespace

bool ParseProcStat(std::string_view line, ProcStat& out) {
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return false;
  }
  out.comm = line.substr(open + 1, close - open - 1);
  std::string_view rest = line.substr(close + 1);
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);

  // Fields are numbered as in proc(5); the name is field 2.
  int field = 3;
  std::string_view value;
  bool ok = true;
  std::int64_t signedValue = 0;
  while (field <= 22) {
    value = NextField(rest);
    if (value.empty()) return false;
    switch (field) {
      case 3:
        out.state = value.front();
        break;
      case 4:
        ok = ToNumber(value, out.ppid);
        break;
      case 9:
        ok = ToNumber(value, out.flags);
        break;
      case 18:
        // The field is read as signed, since it may be negative, and only then stored in priority.
        ok = ToNumber(value, signedValue);
        out.priority = signedValue;
        break;
      case 20:
        ok = ToNumber(value, out.numThreads);
        break;
      case 22:
        ok = ToNumber(value, out.startTime);
        break;
      default:
        break;
    }
    if (!ok) return false;
    ++field;
  }
  return true;
}

}  // namespace vivuve
