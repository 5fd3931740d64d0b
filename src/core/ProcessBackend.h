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
  // Only for a process of this program's user whose executable file cannot be read (it
  // made itself undumpable): the file part of the name it was started under (argv[0]),
  // which it cannot hide. Empty for every other process: an ordinary program is never
  // matched by a name it was merely started under.
  std::string startedAsName;
};

// True when `name` is one of the entry's names: the shown name, the name of its
// executable file, or, for a process that hides its file, the name it was started under.
inline bool EntryHasName(const SnapshotEntry& entry, std::string_view name) {
  return entry.info.ExeName == name || (!entry.fileName.empty() && entry.fileName == name) ||
         (!entry.startedAsName.empty() && entry.startedAsName == name);
}

// What became of a process the kill path was asked to end.
enum class EndOutcome {
  Terminated,   // it was signalled (Linux) or terminated (Windows)
  AlreadyGone,  // it had ended by itself, or its PID names another process now
  Refused,      // it runs on: not this user's to end, or the system refused
};

// A process that is gone counts as ended: nothing is left to do for it.
inline bool CountsAsEnded(EndOutcome outcome) {
  return outcome != EndOutcome::Refused;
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
  // Terminates the process of that entry, only while it is still the process the
  // snapshot saw (same identity, and it still has one of the entry's names).
  virtual EndOutcome TerminateProcess(const SnapshotEntry& entry) = 0;
  // Terminates each of `entries` as TerminateProcess does, without waiting for one
  // before the next, then waits for their ends together, within `waitBound` in all.
  // Element i of the result is what became of entries[i].
  virtual std::vector<EndOutcome> TerminateProcesses(
      const std::vector<const SnapshotEntry*>& entries, std::chrono::milliseconds waitBound) {
    (void)waitBound;
    std::vector<EndOutcome> outcomes;
    outcomes.reserve(entries.size());
    for (const SnapshotEntry* entry : entries) outcomes.push_back(TerminateProcess(*entry));
    return outcomes;
  }
  // Begins ending the process of `entry` at once, while a walk that lists it goes on: a
  // process that forks and exits in a loop has handed on to its heir by the time a walk
  // is over. The TerminateProcesses call that follows for it within the same cycle
  // reports what came of it and awaits its end, without ending it again. A backend that
  // cannot act ahead does nothing here, and TerminateProcesses ends it as usual.
  virtual void TerminateAhead(const SnapshotEntry& entry) { (void)entry; }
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
  // The name this program shows in the process list: started through a link, the
  // link's name. The file name where the system shows no other.
  virtual std::string OwnShownName() { return OwnExecutableName(); }
  // This program's own process id: never a target, whatever the blacklist holds.
  virtual std::uint32_t OwnProcessId() = 0;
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

// Installs `backend` for the whole program (the system guard's, which spares root's
// processes); nullptr restores the system backend. Returns the one installed before.
ProcessBackend* SetActiveProcessBackend(ProcessBackend* backend);

// Walks a snapshot: every entry, in snapshot order (a platform's snapshot leaves out what
// is no process to act on). Returns the number of visited entries.
template <typename Visit>
std::size_t WalkSnapshot(ProcessSnapshot* snapshot, Visit&& visit) {
  if (snapshot == nullptr) return 0;
  SnapshotEntry entry;
  std::size_t visited = 0;
  while (snapshot->Next(entry)) {
    visit(static_cast<const SnapshotEntry&>(entry));
    ++visited;
  }
  return visited;
}

// Walks a fresh snapshot of `backend` into `records`, one record per visited entry made
// by `project(entry)`. Records are overwritten in place so their strings keep their
// buffers; `records` is never shrunk. Returns how many were written: the first that many
// are this snapshot's.
template <typename Record, typename Project>
std::size_t CollectSnapshot(ProcessBackend& backend, std::vector<Record>& records,
                            Project&& project) {
  auto snapshot = backend.CreateSnapshot();
  std::size_t recorded = 0;
  WalkSnapshot(snapshot.get(), [&](const SnapshotEntry& entry) {
    if (recorded < records.size()) {
      records[recorded] = project(entry);
    } else {
      records.push_back(project(entry));
    }
    ++recorded;
  });
  return recorded;
}

}  // namespace vivuve
