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

#include "ForwardingProcessBackend.h"

namespace vivuve {

class SparingProcessBackend : public ForwardingProcessBackend {
 public:
  explicit SparingProcessBackend(ProcessBackend& inner) : ForwardingProcessBackend(inner) {}

  // True when the process of `entry` is left alone (whose it is decides).
  virtual bool IsSpared(const SnapshotEntry& entry) const = 0;

  // A spared process counts as gone: nothing is recorded for it and no service is asked
  // to stop in its place.
  EndOutcome TerminateProcess(const SnapshotEntry& entry) override;
  std::vector<EndOutcome> TerminateProcesses(const std::vector<const SnapshotEntry*>& entries,
                                             std::chrono::milliseconds waitBound) override;
  // Only a process that is not spared is ended ahead.
  void TerminateAhead(const SnapshotEntry& entry) override;
  // The guard stops no service: services are the administrators'.
  bool StopService(const std::string&) override { return false; }

 protected:
  // Told once before processes that are not spared are signalled.
  virtual void BeforeEnding() {}
};

}  // namespace vivuve
