// Reading a file whole within a limit, and the system's words for why it was not read:
// how the blacklist file and the guard's policy files are read on Linux.
#pragma once

#include <cstdint>
#include <string>

#include "BlacklistFileAccess.h"

namespace vivuve {

// The system's description of `error` (an errno value).
std::string SystemReason(int error);

// Reads the whole of the plain file open at `fd` from its start into `bytes`, to its
// end whatever its size said: the file may grow while it is read. CannotOpen with the
// system's reason when a read fails, with TooLargeReason() once it holds more than
// `limit` bytes; `bytes` is replaced only when the whole file was read.
FileOutcome ReadWholeFile(int fd, std::uint64_t limit, std::string& bytes);

}  // namespace vivuve
