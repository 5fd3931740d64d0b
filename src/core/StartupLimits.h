// What the program needs of the system before its windows start, checked up front so
// that a start without it ends with a message instead of hanging halfway.
#pragma once

#include <string>

namespace vivuve {

// The open files a start of the program needs at the least: the display connection,
// its buses, the lock, the start triggers and the files it reads.
inline constexpr unsigned kOpenFilesNeededAtStart = 64;

// Makes room for `needed` open files: raises the soft limit toward the hard limit where
// it is lower. Empty when there is room; else why there is not.
std::string EnsureOpenFileRoom(unsigned needed);

}  // namespace vivuve
