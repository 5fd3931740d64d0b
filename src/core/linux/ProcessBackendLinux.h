// Process control on Linux: a walk of /proc, SIGKILL through a pidfd after checking the
// process is still the one the snapshot saw, and systemd for the service fallback.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ProcessBackend.h"
#include "ProcessNames.h"
#include "SystemdServiceStop.h"
#include "UniqueFd.h"

namespace vivuve {

class LinuxProcessBackend : public ProcessBackend {
 public:
  LinuxProcessBackend() = default;
  explicit LinuxProcessBackend(PacedServiceStopper::Settings stopSettings)
      : stopper_(stopSettings) {}

  std::unique_ptr<ProcessSnapshot> CreateSnapshot() override;
  EndOutcome TerminateProcess(const SnapshotEntry& entry) override;
  std::vector<EndOutcome> TerminateProcesses(const std::vector<const SnapshotEntry*>& entries,
                                             std::chrono::milliseconds waitBound) override;
  void TerminateAhead(const SnapshotEntry& entry) override;
  bool StopService(const std::string& serviceName) override;
  void BeginCycle() override { stopper_.BeginCycle(); }
  void EndCycle() override {
    stopper_.EndCycle();
    ahead_.clear();
  }
  std::optional<std::uint32_t> ProcessUserId(const SnapshotEntry& entry) override;
  std::string OwnExecutableName() override;
  std::string OwnShownName() override;
  std::uint32_t OwnProcessId() override;
  const std::vector<std::string>& PlatformProtectedNames() override;

  // What was read about a process besides its stat line, kept between snapshots: its
  // names (ProcessNames: a read of its command line where the kernel cut its name, of
  // its exe link, of its status where the link hides), read once in the life of the
  // program the process runs under one kernel's name, not once per snapshot. Processes
  // whose programs are not placed at random addresses are not kept (see the walk).
  struct NameCache {
    struct Entry {
      // Tell a new program run by the same process (or a new process) apart.
      std::uint64_t startTime = 0;
      std::uint64_t startStack = 0;
      std::uint64_t endCode = 0;
      // The kernel's name: a process may take another (PR_SET_NAME) while it runs; and
      // where the addresses are hidden, the only sign of a new program.
      std::string kernelName;
      ProcessNames names;
      std::uint64_t lastSeen = 0;
    };
    std::unordered_map<std::uint32_t, Entry> byPid;
    std::uint64_t generation = 0;
  };

 private:
  // A process signalled ahead of its batch: what came of it, the owner read before the
  // signal (for the record) and the pidfd to await its end on.
  struct Ahead {
    std::uint64_t startTime = 0;
    EndOutcome outcome = EndOutcome::AlreadyGone;
    std::optional<std::uint32_t> owner;
    UniqueFd pidfd;
  };

  NameCache names_;
  PacedServiceStopper stopper_;
  std::unordered_map<std::uint32_t, Ahead> ahead_;  // by PID, until the batch is ended
};

// Names whose termination would break the user's desktop session or the machine:
// the service manager, the message bus, the display servers, the shells and session
// managers of the common desktops, and the services without which nobody can log in
// (logind, the journal, the consoles' getty and login, the password checker, sshd, the
// display managers and the directory services of network accounts).
const std::vector<std::string>& LinuxSessionCriticalNames();

}  // namespace vivuve
