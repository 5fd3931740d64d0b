// The process backend of the system guard: the system backend, except that root's
// processes are never listed, never ended, and no service is ever asked to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProcessBackend.h"
#include "UniqueFd.h"

namespace vivuve {

// The real user id of the process `pid`, read from its status below the open /proc
// `procFd`; nullopt when the process is gone or the line cannot be read. The real uid
// is the one a non-dumpable or set-user-id program cannot hide: the owner of /proc/PID
// turns to root for both.
std::optional<std::uint32_t> ReadProcessRealUid(int procFd, std::uint32_t pid);

class RootSparingProcessBackend : public ProcessBackend {
 public:
  explicit RootSparingProcessBackend(ProcessBackend& inner);

  std::unique_ptr<ProcessSnapshot> CreateSnapshot() override;
  EndOutcome TerminateProcess(const SnapshotEntry& entry) override;
  std::vector<EndOutcome> TerminateProcesses(const std::vector<const SnapshotEntry*>& entries,
                                             std::chrono::milliseconds waitBound) override;
  // The guard stops no service: the services are root's.
  bool StopService(const std::string& serviceName) override;
  void BeginCycle() override { inner_.BeginCycle(); }
  void EndCycle() override { inner_.EndCycle(); }
  std::optional<std::uint32_t> ProcessUserId(const SnapshotEntry& entry) override {
    return inner_.ProcessUserId(entry);
  }
  std::string OwnExecutableName() override { return inner_.OwnExecutableName(); }
  std::string OwnShownName() override { return inner_.OwnShownName(); }
  std::uint32_t OwnProcessId() override { return inner_.OwnProcessId(); }
  const std::vector<std::string>& PlatformProtectedNames() override {
    return inner_.PlatformProtectedNames();
  }

  // True when the process of `entry` is root's (or its owner cannot be told: it is gone).
  bool IsSpared(const SnapshotEntry& entry) const;

  // Told before a listed process of an ordinary user is signalled: it runs although it
  // may have been refused (a file root renamed into a listed name after its exec was
  // let through unasked). Told before the signal, so that nothing can run that program
  // again unasked once the process is seen to end.
  std::function<void()> beforeEnding;

 private:
  ProcessBackend& inner_;
  UniqueFd procFd_;
};

}  // namespace vivuve
