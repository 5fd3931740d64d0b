// The socket filter of the process events connector: which of the kernel's process
// events reach the program at all. The kernel runs it on each message before it is
// queued, so what it drops costs no wakeup.
#pragma once

#include <linux/filter.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vivuve {

// Past this many names every name change of a main thread passes (each name costs the
// filter nine instructions, and a filter holds at most 4096).
inline constexpr std::size_t kMaxConnectorFilterNames = 400;

// Forks, exits and id changes are dropped, and so is every name change but a main
// thread's into one of `names` (its first 15 bytes, as the kernel keeps a name). Execs
// and every other event pass.
std::vector<sock_filter> BuildConnectorEventFilter(const std::vector<std::string>& names);

}  // namespace vivuve
