// The operating-system side of process control, behind one interface so that the walk
// and the kill rule are written once and tests can script a snapshot below them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ProcInfo.h"

namespace vivuve {

// One entry as the OS snapshot reports it, with what is needed to make sure a later
// termination still hits the very process the snapshot saw.
struct SnapshotEntry {
  TProcInfo info;
  // Linux: start time in clock ticks (stat field 22). Windows: creation time (FILETIME),
  // 0 where the process could not be asked.
  std::uint64_t startTime = 0;
  // The name of the executable file the process runs, without its folder, where it
  // differs from the shown name: a process can change the name it shows, not this one.
  // Empty when it is the shown name or cannot be read.
  std::string fileName;
};

// True when `name` is the entry's shown name or the name of its executable file.
inline bool EntryHasName(const SnapshotEntry& entry, std::string_view name) {
  return entry.info.ExeName == name || (!entry.fileName.empty() && entry.fileName == name);
}

class ProcessSnapshot {
 public:
  virtual ~ProcessSnapshot() = default;
  // Reads the next entry into `entry`, the first entry on the first call. False at the
  // end of the snapshot or on a read failure. `entry` may be reused between calls.
  virtual bool Next(SnapshotEntry& entry) = 0;
};

class ProcessBackend {
 public:
  virtual ~ProcessBackend() = default;
  // A fresh snapshot of all processes, or nullptr when none can be taken.
  virtual std::unique_ptr<ProcessSnapshot> CreateSnapshot() = 0;
  // Terminates the process of that entry. False when it cannot be opened or terminated,
  // or when it is no longer the process the snapshot saw.
  virtual bool TerminateProcess(const SnapshotEntry& entry) = 0;
  // Terminates each of `entries` as TerminateProcess does, without waiting for one
  // before the next, then waits for their ends together, within `waitBound` in all.
  // Element i of the result tells whether entries[i] was terminated.
  virtual std::vector<bool> TerminateProcesses(const std::vector<const SnapshotEntry*>& entries,
                                               std::chrono::milliseconds waitBound) {
    (void)waitBound;
    std::vector<bool> terminated;
    terminated.reserve(entries.size());
    for (const SnapshotEntry* entry : entries) terminated.push_back(TerminateProcess(*entry));
    return terminated;
  }
  // Sends a stop request to the service of that name. True when the service could be
  // opened and the request was sent, whatever the service then does.
  virtual bool StopService(const std::string& serviceName) = 0;
  // A watch cycle begins or ends: the stop requests between the two share one short
  // wait budget.
  virtual void BeginCycle() {}
  virtual void EndCycle() {}
  // The numeric user id of the process's owner, read for the record of its termination;
  // nullopt where the system does not tell it in that form or the process is gone.
  virtual std::optional<std::uint32_t> ProcessUserId(const SnapshotEntry& entry) {
    (void)entry;
    return std::nullopt;
  }
  // File name of the running program's own executable, without its folder.
  virtual std::string OwnExecutableName() = 0;
  // Names besides the fixed table that this platform must never blacklist.
  virtual const std::vector<std::string>& PlatformProtectedNames() = 0;
};

// The backend of the platform the program was built for.
ProcessBackend& SystemProcessBackend();

// The backend in use: the system one unless a test installed another.
ProcessBackend& ActiveProcessBackend();

// Test seam: installs `backend` (nullptr restores the system backend). Returns the
// backend that was installed before, nullptr for the system one.
ProcessBackend* SetProcessBackendForTesting(ProcessBackend* backend);

// Walks a snapshot: the entry read first is never visited; every later one is, in
// snapshot order. Returns the number of visited entries.
template <typename Visit>
std::size_t WalkSnapshot(ProcessSnapshot* snapshot, Visit&& visit) {
  if (snapshot == nullptr) return 0;
  SnapshotEntry entry;
  if (!snapshot->Next(entry)) return 0;  // skip the first entry: on Windows the idle process
  std::size_t visited = 0;
  while (snapshot->Next(entry)) {
    visit(static_cast<const SnapshotEntry&>(entry));
    ++visited;
  }
  return visited;
}

}  // namespace vivuve
