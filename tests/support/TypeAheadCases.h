// The process grid's type-ahead, one table for the core's rule and for the window: the
// names of grid rows 1 to 11, and for each case the selected row, what is typed and the
// row selected then.
#pragma once

#include <string>
#include <vector>

namespace vivuve::testing {

inline const std::vector<std::string>& TypeAheadNames() {
  static const std::vector<std::string> names = {
      "alpha",      "sigma",  "beta",      "delta", "omega",
      "kappa",      "Sierra", "\xE9t\xE9", "zeta",  "\xC3\xA9t\xC3\xA9",
      "\xC3\xA0 la"};
  return names;
}

struct TypeAheadCase {
  const char* what;
  int selected;  // 0: no row selected
  std::string typed;
  int expected;  // 0: the selection stays as it was
};

inline const std::vector<TypeAheadCase>& TypeAheadCases() {
  static const std::vector<TypeAheadCase> cases = {
      {"to the next match below", 5, "s", 7},
      {"capital and small letters are the same", 5, "S", 7},
      {"wrapping round to the first match", 7, "s", 2},
      {"only match above the selection", 4, "a", 1},
      {"the selected row is the only match", 6, "k", 6},
      {"no match", 3, "q", 0},
      {"from the last row nothing changes", 11, "a", 0},
      {"nothing selected", 0, "a", 0},
      {"a byte outside a-z matches only itself", 1, "\xE9", 8},
      {"its capital form is another byte", 1, "\xC9", 0},
      // A letter typed in a UTF-8 locale comes as the bytes of its character.
      {"a UTF-8 letter matches the names beginning with its bytes", 1, "\xC3\xA9", 10},
      {"another letter with the same first byte", 10, "\xC3\xA0", 11},
      {"its capital is other bytes", 1, "\xC3\x89", 0},
      {"nothing typed", 1, "", 0},
  };
  return cases;
}

}  // namespace vivuve::testing
