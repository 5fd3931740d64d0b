// Process control: the process snapshot, terminating a process by executable name,
// and the names that may never be blacklisted. No GUI code lives here.
#pragma once

#include <string>
#include <vector>

#include "ProcInfo.h"

namespace vivuve {

// Replaces List with the processes of a fresh snapshot, skipping the snapshot's first
// entry. When nothing was recorded (no snapshot, or a single entry), List is left exactly
// as it was. Always returns true.
bool GetProcessList(TProcInfoList& List);

// Terminates the process of that exact name that the snapshot lists last; a process has
// the name it shows and, where the system tells it, the name of its executable file (a
// process may rename itself, not its file). When it cannot be terminated, asks the
// service manager to stop the service named like the executable without its extension. True when a
// process was terminated or a stop request was sent; false when no process matched or no service
// could be opened.
bool KillProcessByName(const std::string& Name);

// False for the protected system names and for this program's own executable name.
bool IsKillableProcess(const std::string& Name);

// The fixed protected names, in the order they are compared (without the own name).
const std::vector<std::string>& ProtectedProcessNames();

}  // namespace vivuve
