// `vivuve-guard --status`: asks the running guard over the bus what it enforces and
// prints it for a person.
#pragma once

#include <string>

namespace vivuve {

// Exit statuses of the command besides 0 (the guard answered).
inline constexpr int kGuardStatusFailed = 1;
inline constexpr int kGuardStatusNoGuard = 3;

// Asks the guard on the bus at `busAddress` (the system bus when empty); with `list`
// also the names in force (all of them for root, the caller's own for anyone else).
int PrintGuardStatus(const std::string& busAddress, bool list);

}  // namespace vivuve
