// The session's displays on Linux, from the environment the session gave the program.
#include <cstdlib>

#include "DisplayPlatform.h"

namespace vivuve {

namespace {
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}
}  // namespace

SessionDisplays CurrentSessionDisplays() {
  SessionDisplays session;
  session.chosenByUser = Set("QT_QPA_PLATFORM");
  session.x11 = Set("DISPLAY");
  session.wayland = Set("WAYLAND_DISPLAY");
  return session;
}

}  // namespace vivuve
