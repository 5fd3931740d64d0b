// The child that a process test starts through a link to the test program: started with
// kLinkStartedChildFlag and its shown name, the program runs RunLinkStartedChild() instead
// of its tests.
#pragma once

namespace vivuve {

inline constexpr const char* kLinkStartedChildFlag = "--link-started-child";

// Exit status 0 when `shownName` (the link's name, the name this process shows) is
// refused by IsKillableProcess and neither a kill pass nor KillProcessByName acts on it;
// 1 when it is killable, 2 when KillProcessByName reported a termination. A kill of this
// process ends it by the signal.
int RunLinkStartedChild(const char* shownName);

}  // namespace vivuve
