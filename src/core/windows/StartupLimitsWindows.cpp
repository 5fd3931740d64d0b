// Start-up needs on Windows: handles have no per-process limit a user sets.
#include "StartupLimits.h"

namespace vivuve {

std::string EnsureOpenFileRoom(unsigned) {
  return {};
}

}  // namespace vivuve
