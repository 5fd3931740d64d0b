// Signalling a Linux process only while it is still the one the caller saw: the PID of
// a process that ended may already name another one.
#pragma once

#ifndef _WIN32
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ProcessBackend.h"
#include "UniqueFd.h"

namespace vivuve {

// What a snapshot saw of a process: enough to tell it from a later holder of its PID.
struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::uint64_t startTime = 0;  // clock ticks after boot (10 ms on most machines)
  // The names the snapshot saw the process by (ProcessNames: shown, file, started as);
  // empty ones are skipped, and with none at all no name is checked. Two processes that
  // start within the same clock tick share a start time: the process must still have
  // one of these names, by any of its names now (a process may change the name it
  // shows, not its file).
  std::array<std::string_view, 3> names{};
};

// What a signal sent only to the same process came to, and the pidfd to wait on for
// its end (invalid when there is none to wait on).
struct SameProcessSignal {
  EndOutcome outcome = EndOutcome::AlreadyGone;
  UniqueFd pidfd;
};

// The start time (clock ticks after boot) of the running process `pid`; nullopt when
// there is none, or it is a zombie.
std::optional<std::uint64_t> RunningProcessStartTime(std::uint32_t pid);

// Sends `signal` to the process only while it is still the one of `identity` (same
// start time and, when given, one of its names), running and not a kernel thread (which
// takes no signals). The process is held by a pidfd while it is checked, so a PID reused in
// between is never signalled. With `waitForExit`, waits up to that long for the
// process to end. True when the signal was delivered.
bool SignalSameProcess(const ProcessIdentity& identity, int signal,
                       std::chrono::milliseconds waitForExit = std::chrono::milliseconds(0));

// The same without a name to check.
bool SignalSameProcess(std::uint32_t pid, std::uint64_t startTime, int signal,
                       std::chrono::milliseconds waitForExit = std::chrono::milliseconds(0));

// Signals as SignalSameProcess does and hands back the pidfd to wait on (an invalid
// descriptor on a kernel without pidfds). AlreadyGone when the process ended or is no
// longer the one of `identity`; Refused when it runs on and the signal was not allowed.
SameProcessSignal SignalSameProcessKeepingPidfd(const ProcessIdentity& identity, int signal);

// Waits until every process held by `pidfds` has ended, or `bound` has passed, whichever
// comes first: one poll over all of them. Invalid descriptors are skipped. Returns how
// many ended.
std::size_t WaitForEnds(const std::vector<UniqueFd>& pidfds, std::chrono::milliseconds bound);

}  // namespace vivuve
#endif
