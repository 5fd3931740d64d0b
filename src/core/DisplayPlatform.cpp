// The choice of the display platform from the session's displays.
#include "DisplayPlatform.h"

namespace vivuve {

std::string PreferredDisplayPlatform(const SessionDisplays& session) {
  if (session.chosenByUser || !session.x11) return {};
  return session.wayland ? "xcb;wayland" : "xcb";
}

}  // namespace vivuve
