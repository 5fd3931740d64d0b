// A process backend whose snapshots are scripted by the test, sitting below the walk and
// the kill rule so that those run as they do against the OS. Terminating a scripted
// process removes it from the following snapshots, as the OS would.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ProcessBackend.h"

namespace vivuve::testing {

inline SnapshotEntry Proc(std::uint32_t pid, std::string name) {
  SnapshotEntry e;
  e.info.Size = kSnapshotEntrySize;
  e.info.ProcessID = pid;
  e.info.ExeName = std::move(name);
  return e;
}

class ScriptedProcessBackend : public ProcessBackend {
 public:
  // The processes every following snapshot reports, first entry included; nullopt
  // means no snapshot can be taken.
  std::optional<std::vector<SnapshotEntry>> processes = std::vector<SnapshotEntry>{};
  bool terminateSucceeds = true;
  // A terminated process stays listed (as one does for a moment while it ends).
  bool terminatedStayListed = false;
  bool serviceOpens = false;
  std::string ownName = "vivuve";
  std::uint32_t ownPid = 999999;
  // Runs once, after the next group of terminations (a process starting meanwhile).
  std::function<void()> afterTerminations;

  // What happened, in order: "snapshot", "terminate <pid>", "await <count>" (after a
  // group of terminations, awaited together), "stop <service>", "begin", "end" (a cycle).
  std::vector<std::string> events;
  // Each process asked to terminate, as "<pid> started <start time>", in order: tells
  // apart two processes that held one PID.
  std::vector<std::string> terminated;

  std::size_t Count(const std::string& prefix) const {
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [&](const auto& e) { return e.rfind(prefix, 0) == 0; }));
  }
  // The events that begin with `prefix`, sorted: which happened, whatever their order.
  std::vector<std::string> Sorted(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& e : events) {
      if (e.rfind(prefix, 0) == 0) found.push_back(e);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // How many events begin with `prefix` before the first that begins with `mark` (all of
  // them when none does).
  std::size_t CountBefore(const std::string& prefix, const std::string& mark) const {
    std::size_t count = 0;
    for (const auto& e : events) {
      if (e.rfind(mark, 0) == 0) break;
      if (e.rfind(prefix, 0) == 0) ++count;
    }
    return count;
  }

  std::unique_ptr<ProcessSnapshot> CreateSnapshot() override {
    events.push_back("snapshot");
    if (!processes) return nullptr;
    return std::make_unique<Snapshot>(*processes);
  }
  EndOutcome TerminateProcess(const SnapshotEntry& entry) override {
    events.push_back("terminate " + std::to_string(entry.info.ProcessID));
    terminated.push_back(std::to_string(entry.info.ProcessID) + " started " +
                         std::to_string(entry.startTime));
    if (!processes) return EndOutcome::Refused;
    const auto listed = std::find_if(
        processes->begin(), processes->end(),
        [&](const SnapshotEntry& p) { return p.info.ProcessID == entry.info.ProcessID; });
    // A process that is no longer listed has ended by itself.
    if (listed == processes->end()) return EndOutcome::AlreadyGone;
    if (!terminateSucceeds) return EndOutcome::Refused;
    if (!terminatedStayListed) processes->erase(listed);
    return EndOutcome::Terminated;
  }
  std::vector<EndOutcome> TerminateProcesses(const std::vector<const SnapshotEntry*>& entries,
                                             std::chrono::milliseconds waitBound) override {
    auto terminated = ProcessBackend::TerminateProcesses(entries, waitBound);
    events.push_back("await " + std::to_string(entries.size()));
    if (afterTerminations) std::exchange(afterTerminations, nullptr)();
    return terminated;
  }
  void BeginCycle() override { events.push_back("begin"); }
  void EndCycle() override { events.push_back("end"); }
  bool StopService(const std::string& serviceName) override {
    events.push_back("stop " + serviceName);
    return serviceOpens;
  }
  std::string OwnExecutableName() override { return ownName; }
  std::uint32_t OwnProcessId() override { return ownPid; }
  const std::vector<std::string>& PlatformProtectedNames() override { return none_; }

 private:
  class Snapshot : public ProcessSnapshot {
   public:
    explicit Snapshot(std::vector<SnapshotEntry> entries) : entries_(std::move(entries)) {}
    bool Next(SnapshotEntry& entry) override {
      if (next_ >= entries_.size()) return false;
      entry = entries_[next_++];
      return true;
    }

   private:
    std::vector<SnapshotEntry> entries_;
    std::size_t next_ = 0;
  };
  std::vector<std::string> none_;
};

// Installs a backend for the lifetime of the guard.
class BackendGuard {
 public:
  explicit BackendGuard(ProcessBackend* backend)
      : previous_(SetProcessBackendForTesting(backend)) {}
  ~BackendGuard() { SetProcessBackendForTesting(previous_); }
  BackendGuard(const BackendGuard&) = delete;
  BackendGuard& operator=(const BackendGuard&) = delete;

 private:
  ProcessBackend* previous_;
};

}  // namespace vivuve::testing
