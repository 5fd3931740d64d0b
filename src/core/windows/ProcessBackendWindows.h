// The Windows backend of process control: ToolHelp snapshots, OpenProcess +
// TerminateProcess, and the service control manager. Declared here so that tests can
// derive from it and replace single operations.
#pragma once

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable next to windows.h
#endif
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ProcessBackend.h"
#include "UniqueResource.h"
#include "WindowsHandles.h"

namespace vivuve {

// What a snapshot entry records as the start time: the process's creation time (FILETIME),
// or one of these two when that cannot be had.
inline constexpr std::uint64_t kUnknownStartTime = 0;     // the process could not be asked
inline constexpr std::uint64_t kReusedStartTime = ~0ULL;  // PID taken over after the snapshot

// True when `process` (opened with PROCESS_QUERY_LIMITED_INFORMATION) is still the one
// `entry` listed: its image carries the listed name and it has the recorded creation
// time. A PID reused in between fails the check.
bool IsProcessTheOneListed(HANDLE process, const SnapshotEntry& entry);

// The creation time of the running process `pid`; nothing when none runs or it cannot
// be asked.
std::optional<std::uint64_t> RunningProcessCreationTime(std::uint32_t pid);

class WindowsProcessBackend : public ProcessBackend {
 public:
  std::unique_ptr<ProcessSnapshot> CreateSnapshot() override;
  EndOutcome TerminateProcess(const SnapshotEntry& entry) override;
  bool StopService(const std::string& serviceName) override;
  std::string OwnExecutableName() override;
  std::uint32_t OwnProcessId() override;
  const std::vector<std::string>& PlatformProtectedNames() override;
};

}  // namespace vivuve

#endif  // _WIN32
