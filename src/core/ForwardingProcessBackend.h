// A process backend that hands every call to an inner backend: the base of a backend that
// changes only some of what the system's does (leaves some processes alone, counts its
// walks) and must pass on all the rest, including what later versions of the interface add.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProcessBackend.h"

namespace vivuve {

class ForwardingProcessBackend : public ProcessBackend {
 public:
  explicit ForwardingProcessBackend(ProcessBackend& inner) : inner_(inner) {}

  std::unique_ptr<ProcessSnapshot> CreateSnapshot() override { return inner_.CreateSnapshot(); }
  EndOutcome TerminateProcess(const SnapshotEntry& entry) override {
    return inner_.TerminateProcess(entry);
  }
  std::vector<EndOutcome> TerminateProcesses(const std::vector<const SnapshotEntry*>& entries,
                                             std::chrono::milliseconds waitBound) override {
    return inner_.TerminateProcesses(entries, waitBound);
  }
  void TerminateAhead(const SnapshotEntry& entry) override { inner_.TerminateAhead(entry); }
  bool StopService(const std::string& serviceName) override {
    return inner_.StopService(serviceName);
  }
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
  ProcessBackend& inner_;
};

}  // namespace vivuve
