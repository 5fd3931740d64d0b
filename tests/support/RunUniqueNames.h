// The names the guard's tests list, unique to this run of the tests. A guard run as root
// ends the listed processes of ordinary users anywhere on the machine, not only on its
// test's private tmpfs: two runs at once (a clean clone's CI beside a work tree's) must
// not list each other's programs. The tests write their names with the prefix "zzvv";
// each run puts a tag of its own in its place, of the same length, so a name keeps its
// length against the kernel's 15-byte process name.
#pragma once

#include <random>
#include <string>
#include <string_view>

namespace vivuve::testing {

// "z" and three random letters, made once as the test program starts: before any test
// forks, so that every child of the run uses the same tag.
inline std::string MakeRunTag() {
  std::random_device device;
  std::uniform_int_distribution<int> letter(0, 25);
  std::string made = "z";
  for (int i = 0; i < 3; ++i) made += static_cast<char>('a' + letter(device));
  return made;
}
inline const std::string kRunTag = MakeRunTag();

inline const std::string& RunTag() {
  return kRunTag;
}

// `text` with every "zzvv" replaced by this run's tag.
inline std::string RunUnique(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("zzvv", from)) != std::string_view::npos; from = at + 4) {
    out.append(text.substr(from, at - from));
    out += RunTag();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace vivuve::testing
