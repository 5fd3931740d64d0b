// The Windows version query off Windows: no release is recognised.
#include "WindowsVersion.h"

namespace vivuve {

std::uint8_t GetWindowsVersion() {
  return 0;
}

}  // namespace vivuve
