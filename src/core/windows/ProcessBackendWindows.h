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
#include <utility>
#include <vector>

#include "ProcessBackend.h"

namespace vivuve {

// Owns a kernel HANDLE and closes it exactly once. Both NULL and INVALID_HANDLE_VALUE
// mean "no handle": OpenProcess reports failure with the one, CreateToolhelp32Snapshot
// with the other.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE handle = nullptr) {
    if (*this) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Owns a service control manager or service handle (CloseServiceHandle).
class UniqueServiceHandle {
 public:
  UniqueServiceHandle() = default;
  explicit UniqueServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  UniqueServiceHandle(UniqueServiceHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueServiceHandle& operator=(UniqueServiceHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueServiceHandle(const UniqueServiceHandle&) = delete;
  UniqueServiceHandle& operator=(const UniqueServiceHandle&) = delete;
  ~UniqueServiceHandle() { reset(); }

  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset(SC_HANDLE handle = nullptr) {
    if (handle_ != nullptr) ::CloseServiceHandle(handle_);
    handle_ = handle;
  }

 private:
  SC_HANDLE handle_ = nullptr;
};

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
  bool TerminateProcess(const SnapshotEntry& entry) override;
  bool StopService(const std::string& serviceName) override;
  std::string OwnExecutableName() override;
  const std::vector<std::string>& PlatformProtectedNames() override;
};

}  // namespace vivuve

#endif  // _WIN32
