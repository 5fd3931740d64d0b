// The one way a listed process is ended, whichever path saw it (the watch cycle, the
// start triggers, KillProcessByName): which blacklist entries are acted on, which
// processes they name, the identity-checked termination, the service fallback and the
// record of each.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ProcessBackend.h"

namespace vivuve {

// The entries of a blacklist and which of them are acted on: every entry but the
// protected names and this program's own names. Those stay on the list (they are the
// user's) but never end a process nor ask a service to stop. Worked out once when the
// list changes and handed as it is to the kill passes and the start triggers.
class ListedNames {
 public:
  ListedNames() = default;
  ListedNames(const std::vector<std::string>& blacklist, ProcessBackend& backend) {
    Assign(blacklist, backend);
  }

  // No entries: nothing acted on.
  static const ListedNames& None();

  // Takes the blacklist and this program's names and PID from `backend`. Does nothing
  // when `blacklist` is the one already held.
  void Assign(const std::vector<std::string>& blacklist, ProcessBackend& backend);
  // True when the names were worked out with `backend`'s own names and platform names.
  bool AssignedFor(const ProcessBackend& backend) const { return backend_ == &backend; }

  const std::vector<std::string>& Entries() const { return entries_; }
  bool NoneActedOn() const { return actedOn_.empty(); }
  // True when `name` is an entry and not a protected name.
  bool IsActedOn(std::string_view name) const { return actedOn_.contains(name); }
  // The entries that are acted on, in blacklist order (a repeated entry as often as it
  // is on the list).
  const std::vector<std::string>& ActedOnEntries() const { return actedOnEntries_; }
  // The entries that are kept but never acted on, in blacklist order, each once.
  const std::vector<std::string>& NeverActedOn() const { return neverActedOn_; }

  // The index of the first entry, in blacklist order, that names `process` by any of its
  // names; nullopt when none does or the process is spared: this program itself, or a
  // process that runs a program of a protected name.
  std::optional<std::size_t> EntryNaming(const SnapshotEntry& process) const;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::optional<std::size_t> IndexOf(std::string_view name) const;
  bool IsSpared(const SnapshotEntry& process) const;

  bool assigned_ = false;
  const ProcessBackend* backend_ = nullptr;
  std::vector<std::string> entries_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> actedOn_;
  std::vector<std::string> actedOnEntries_;
  std::vector<std::string> neverActedOn_;
  std::string ownFileName_;
  std::string ownShownName_;
  std::uint32_t ownPid_ = 0;
  const std::vector<std::string>* platformNames_ = nullptr;  // the backend's, for its life
};

// One process to end and the entry that named it.
struct KillTarget {
  const SnapshotEntry* process = nullptr;
  std::size_t entry = 0;
};

// The stop requests made between construction and destruction share one short wait
// budget (a bus that does not answer cannot hold the caller up for long).
class KillCycleScope {
 public:
  explicit KillCycleScope(ProcessBackend& backend) : backend_(backend) { backend_.BeginCycle(); }
  ~KillCycleScope() { backend_.EndCycle(); }
  KillCycleScope(const KillCycleScope&) = delete;
  KillCycleScope& operator=(const KillCycleScope&) = delete;

 private:
  ProcessBackend& backend_;
};

// Ends listed processes: each target through the backend's identity-checked
// termination, all of them signalled before any is awaited, their ends awaited together
// within the wait bound. Every termination is recorded. Where a process of an entry runs
// on (not this user's, or refused), the service named like that entry is asked to stop,
// once per entry, and the request is recorded. A process that had ended by itself
// counts as ended: nothing is recorded or requested for it.
class ListedProcessEnder {
 public:
  // `targets` are ended in the order given. `outcomes` gets what became of each.
  // True when a process was terminated or a stop request was sent.
  bool End(ProcessBackend& backend, const std::vector<KillTarget>& targets,
           const ListedNames& names, std::chrono::milliseconds waitBound,
           std::vector<EndOutcome>& outcomes);

  // The program the records name as the one that ended a process (SYSLOG_IDENTIFIER);
  // the tray program's unless told.
  void RecordAs(std::string program) { program_ = std::move(program); }

 private:
  std::string program_ = "vivuve";
  std::vector<const SnapshotEntry*> processes_;
  std::vector<std::optional<std::uint32_t>> owners_;
  std::vector<std::size_t> refused_;  // the first refused target of each entry
};

}  // namespace vivuve
