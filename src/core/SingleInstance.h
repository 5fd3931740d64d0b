// The single-instance guard: a system-wide named object that the running instance
// holds until it ends.
#pragma once

#include <string>

namespace vivuve {

#ifndef _WIN32
// Where the lock of `name` lives: the user's runtime directory, or a private folder
// under /tmp. Empty when there is no private place for it.
std::string SingleInstanceLockPath(const std::string& name);
#endif

// True when another instance already holds the guard `name`.
bool IsAnotherInstanceRunning(const std::string& name);

// Takes the guard `name` for the rest of the process's life. The result is not looked
// at by the program: without the guard it runs on unguarded.
bool AcquireSingleInstance(const std::string& name);

}  // namespace vivuve
