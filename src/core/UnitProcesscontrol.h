// Process control: the process snapshot, terminating a process by executable name,
// and the names that may never be blacklisted. No GUI code lives here.
#pragma once

#include <string>
#include <vector>

#include "ProcInfo.h"
#include "ProtectedNames.h"

namespace vivuve {

// Replaces List with the processes of a fresh snapshot (on Windows without the idle
// process, which the snapshot leaves out). When nothing was recorded (no snapshot, or an
// empty one), List is left exactly as it was. Always returns true.
bool GetProcessList(TProcInfoList& List);

// Terminates the process of that exact name that the snapshot lists last; a process has
// the name it shows and, where the system tells it, the name of its executable file (a
// process may rename itself, not its file). When it cannot be terminated, asks the
// service manager to stop the service named like the executable without its extension.
// True when a process was terminated (or had just ended by itself) or a stop request was
// sent; false when no process matched or no service could be opened. A protected name
// and this program's own names never end anything, nor does any name end this program.
bool KillProcessByName(const std::string& Name);

// False for the protected system names and for this program's own names: the name of its
// executable file and the name it shows (started through a link, the link's name).
bool IsKillableProcess(const std::string& Name);

}  // namespace vivuve
