// A process backend that leaves some processes alone: the system guard's, which never
// ends the processes of the machine's administrators (root on Linux) and never asks a
// service to stop. Everything else is the inner backend's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProcessBackend.h"

namespace vivuve {

class SparingProcessBackend : public ProcessBackend {
 public:
  explicit SparingProcessBackend(ProcessBackend& inner) : inner_(inner) {}

  // True when the process of `entry` is left alone (whose it is decides).
  virtual bool IsSpared(const SnapshotEntry& entry) const = 0;

  std::unique_ptr<ProcessSnapshot> CreateSnapshot() override { return inner_.CreateSnapshot(); }
  // A spared process counts as gone: nothing is recorded for it and no service is asked
  // to stop in its place.
  EndOutcome TerminateProcess(const SnapshotEntry& entry) override;
  std::vector<EndOutcome> TerminateProcesses(const std::vector<const SnapshotEntry*>& entries,
                                             std::chrono::milliseconds waitBound) override;
  // Only a process that is not spared is ended ahead.
  void TerminateAhead(const SnapshotEntry& entry) override;
  // The guard stops no service: services are the administrators'.
  bool StopService(const std::string&) override { return false; }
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

 protected:
  // Told once before processes that are not spared are signalled.
  virtual void BeforeEnding() {}

  ProcessBackend& inner_;
};

}  // namespace vivuve
