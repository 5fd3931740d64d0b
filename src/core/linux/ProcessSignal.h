// Signalling a Linux process only while it is still the one the caller saw: the PID of
// a process that ended may already name another one.
#pragma once

#ifndef _WIN32
#include <chrono>
#include <cstdint>
#include <optional>

namespace vivuve {

// The start time (clock ticks after boot) of the running process `pid`; nullopt when
// there is none, or it is a zombie.
std::optional<std::uint64_t> RunningProcessStartTime(std::uint32_t pid);

// Sends `signal` to `pid` only while it is still the process that started at
// `startTime`, alive and not a kernel thread (which takes no signals). The process is
// held by a pidfd while it is checked, so a PID reused in between is never signalled.
// With `waitForExit`, waits up to that long for the process to end. True when the
// signal was delivered.
bool SignalSameProcess(std::uint32_t pid, std::uint64_t startTime, int signal,
                       std::chrono::milliseconds waitForExit = std::chrono::milliseconds(0));

}  // namespace vivuve
#endif
