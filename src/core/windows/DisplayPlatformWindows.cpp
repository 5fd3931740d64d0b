// The session's displays on Windows: the toolkit's own platform is the only one, so
// nothing is asked for (an X server that Wine runs on is not the program's).
#include "DisplayPlatform.h"

namespace vivuve {

SessionDisplays CurrentSessionDisplays() {
  return {};
}

}  // namespace vivuve
