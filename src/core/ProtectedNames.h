// The names never acted on, whatever a list holds: the fixed table of system names, the
// platform's own (given by the caller: each backend has its list), and the running
// program's own names.
#pragma once

#include <string>
#include <vector>

namespace vivuve {

// The fixed protected names, in the order they are compared.
const std::vector<std::string>& ProtectedProcessNames();

// The names of VivuVE's own programs, the tray program and the system guard, on either
// platform: never acted on by either program, whatever it is called itself.
const std::vector<std::string>& VivuveProgramNames();

// True when `name` is one of the fixed names, one of VivuVE's programs, one of `platformNames`, or
// one of the program's own names (`ownFileName`, `ownShownName`; empty: not known).
bool IsProtectedName(const std::string& name, const std::vector<std::string>& platformNames,
                     const std::string& ownFileName, const std::string& ownShownName);

}  // namespace vivuve
