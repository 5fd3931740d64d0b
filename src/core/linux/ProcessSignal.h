// Signalling a Linux process only while it is still the one the caller saw: the PID of
// a process that ended may already name another one.
#pragma once

#ifndef _WIN32
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "UniqueFd.h"

namespace vivuve {

// What a snapshot saw of a process: enough to tell it from a later holder of its PID.
struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::uint64_t startTime = 0;  // clock ticks after boot (10 ms on most machines)
  // The name the snapshot showed: the kernel's name of the process, or a longer name
  // whose first 15 bytes are the kernel's. Nothing: the name is not checked.
  std::optional<std::string_view> name;
};

// The start time (clock ticks after boot) of the running process `pid`; nullopt when
// there is none, or it is a zombie.
std::optional<std::uint64_t> RunningProcessStartTime(std::uint32_t pid);

// Sends `signal` to the process only while it is still the one of `identity` (same
// start time and, when given, same name), running and not a kernel thread (which takes
// no signals). The process is held by a pidfd while it is checked, so a PID reused in
// between is never signalled. With `waitForExit`, waits up to that long for the
// process to end. True when the signal was delivered.
bool SignalSameProcess(const ProcessIdentity& identity, int signal,
                       std::chrono::milliseconds waitForExit = std::chrono::milliseconds(0));

// The same without a name to check.
bool SignalSameProcess(std::uint32_t pid, std::uint64_t startTime, int signal,
                       std::chrono::milliseconds waitForExit = std::chrono::milliseconds(0));

// Signals as SignalSameProcess does and hands back the pidfd to wait on: nullopt when
// the signal was not delivered; an invalid descriptor on a kernel without pidfds.
std::optional<UniqueFd> SignalSameProcessKeepingPidfd(const ProcessIdentity& identity, int signal);

// Waits until every process held by `pidfds` has ended, or `bound` has passed, whichever
// comes first: one poll over all of them. Invalid descriptors are skipped. Returns how
// many ended.
std::size_t WaitForEnds(const std::vector<UniqueFd>& pidfds, std::chrono::milliseconds bound);

}  // namespace vivuve
#endif
