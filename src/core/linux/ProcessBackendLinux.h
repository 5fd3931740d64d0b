// Process control on Linux: a walk of /proc, SIGKILL through a pidfd after checking the
// process is still the one the snapshot saw, and systemd for the service fallback.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ProcessBackend.h"

namespace vivuve {

class LinuxProcessBackend : public ProcessBackend {
 public:
  std::unique_ptr<ProcessSnapshot> CreateSnapshot() override;
  bool TerminateProcess(const SnapshotEntry& entry) override;
  bool StopService(const std::string& serviceName) override;
  std::string OwnExecutableName() override;
  const std::vector<std::string>& PlatformProtectedNames() override;

  // The whole names of processes whose kernel name was cut at 15 bytes, kept between
  // snapshots: each such process costs one read of its command line in its life, not
  // one per snapshot.
  struct CutNameCache {
    struct Entry {
      std::uint64_t startTime = 0;
      std::uint64_t startStack = 0;  // tells a new program run by the same process
      std::string name;
      std::uint64_t lastSeen = 0;
    };
    std::unordered_map<std::uint32_t, Entry> byPid;
    std::uint64_t generation = 0;
  };

 private:
  CutNameCache cutNames_;
};

// Names whose termination would break the user's desktop session or the machine:
// the service manager, the message bus, the display servers, the shells and session
// managers of the common desktops, and the login services.
const std::vector<std::string>& LinuxSessionCriticalNames();

}  // namespace vivuve
