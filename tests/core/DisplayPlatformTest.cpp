// The display platform asked for, by what the session offers.
#include <gtest/gtest.h>

#include "DisplayPlatform.h"

namespace vivuve {
namespace {

TEST(DisplayPlatformTest, X11FirstWhereAnXServerIsAtHandAndTheUserDidNotChoose) {
  struct Case {
    SessionDisplays session;
    const char* platform;
  };
  const Case cases[] = {
      {{.chosenByUser = false, .x11 = true, .wayland = true}, "xcb;wayland"},  // XWayland
      {{.chosenByUser = false, .x11 = true, .wayland = false}, "xcb"},         // plain X11
      {{.chosenByUser = false, .x11 = false, .wayland = true}, ""},            // native Wayland
      {{.chosenByUser = false, .x11 = false, .wayland = false}, ""},
      {{.chosenByUser = true, .x11 = true, .wayland = true}, ""},  // the user's choice stands
      {{.chosenByUser = true, .x11 = true, .wayland = false}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreferredDisplayPlatform(c.session), c.platform)
        << c.session.chosenByUser << c.session.x11 << c.session.wayland;
  }
}

}  // namespace
}  // namespace vivuve
