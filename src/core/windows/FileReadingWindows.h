// Reading a file whole within a limit, and the system's words for why it was not read:
// how the blacklist file and the guard's policy files are read on Windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "BlacklistFileAccess.h"

namespace vivuve {

// The system's description of `error` (a GetLastError() value), without its line end.
std::string SystemReason(DWORD error);

// Reads the file open at `file` from where it stands to its end into `bytes`, whatever
// its size said: the file may grow while it is read. CannotOpen with the system's
// reason when a read fails, with TooLargeReason() once it holds more than `limit` bytes;
// `bytes` is replaced only when the whole file was read. `sizeHint`: the size the file
// said it had, room made for it at once.
FileOutcome ReadWholeFile(HANDLE file, std::uint64_t limit, std::string& bytes,
                          std::uint64_t sizeHint = 0);

}  // namespace vivuve
