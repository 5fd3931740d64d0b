// The monotonic clock in microseconds, the unit of sd-bus's timeouts and systemd's
// watchdog.
#pragma once

#include <time.h>

#include <cstdint>

namespace vivuve {

inline std::uint64_t MonotonicNowUsec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000u;
}

}  // namespace vivuve
