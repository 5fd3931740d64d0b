// Paths below /proc and the links found there: one way to name a process's file, one
// way to read where a link points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vivuve {

// Room for "PID/leaf", a path relative to an open /proc.
using PidPathBuffer = char[64];

// Writes "PID/leaf" into `out` and returns it; `pid` is the decimal text of a PID. A leaf
// too long for the room is cut (no leaf of /proc is).
const char* PidPath(std::string_view pid, std::string_view leaf, PidPathBuffer& out);
const char* PidPath(std::uint32_t pid, std::string_view leaf, PidPathBuffer& out);

// Where the link at `dirFd`-relative `path` points (AT_FDCWD: `path` as it is); empty
// when it cannot be read or the target is longer than a path may be.
std::string ReadLinkTarget(int dirFd, const char* path);

}  // namespace vivuve
