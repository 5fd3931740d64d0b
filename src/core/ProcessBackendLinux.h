// Process control on Linux: a walk of /proc, SIGKILL through a pidfd after checking the
// process is still the one the snapshot saw, and systemd for the service fallback.
#pragma once

#include <string>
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
};

// Names whose termination would break the user's desktop session or the machine:
// the service manager, the message bus, the display servers, the shells and session
// managers of the common desktops, and the login services.
const std::vector<std::string>& LinuxSessionCriticalNames();

}  // namespace vivuve
