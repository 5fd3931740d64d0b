// Window messages in a build without X11: no display can be reached.
#include "X11ProcessWindows.h"

namespace vivuve {

std::optional<int> CloseProcessWindowsX11(const std::string&, std::uint32_t,
                                          const std::function<bool()>&) {
  return std::nullopt;
}

std::optional<int> MoveProcessWindowsX11(const std::string&, std::uint32_t, int, int,
                                         const std::function<bool()>&) {
  return std::nullopt;
}

}  // namespace vivuve
