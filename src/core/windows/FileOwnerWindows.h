// Who owns a file or folder on Windows, as far as the program trusts it: the user the
// program runs as, the administrators or the system, or someone else.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace vivuve {

enum class FileOwner {
  User,                    // the user of the program's token
  AdministratorsOrSystem,  // BUILTIN\Administrators or LocalSystem
  Other,                   // any other account or group
  Unknown,                 // the owner could not be read; see `reason`
};

// The owner of the object `handle` names (opened with READ_CONTROL access). On failure
// FileOwner::Unknown with the system's description in `reason`.
FileOwner OwnerOf(HANDLE handle, std::string& reason);

}  // namespace vivuve
