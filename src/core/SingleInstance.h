// The single-instance guard: a per-user named object that the running instance holds
// until it ends.
#pragma once

#include <string>

namespace vivuve {

// True when another instance already holds the guard `name`.
bool IsAnotherInstanceRunning(const std::string& name);

// Takes the guard `name` for the rest of the process's life. The result is not looked
// at by the program: without the guard it runs on unguarded (and says so on stderr).
bool AcquireSingleInstance(const std::string& name);

}  // namespace vivuve
