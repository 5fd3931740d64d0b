// The kill pass of one watch cycle over a shared snapshot, and the texts the cycle shows.
#include "WatchCycle.h"

#include <algorithm>

namespace vivuve {

std::optional<std::size_t> KillPass::EntryToEnd(const ListedNames& names,
                                                const SnapshotEntry& entry) const {
  const auto listed = names.EntryNaming(entry);
  if (!listed) return std::nullopt;
  const std::pair identity(entry.info.ProcessID, entry.startTime);
  if (std::binary_search(ended_.begin(), ended_.end(), identity) ||
      std::binary_search(refusedAgain_.begin(), refusedAgain_.end(), identity)) {
    return std::nullopt;
  }
  return listed;
}

bool KillPass::TakeSnapshot(const ListedNames* endAhead) {
  ProcessBackend& backend = Backend();
  snapshotSize_ =
      CollectSnapshot(backend, snapshot_, [&](const SnapshotEntry& entry) -> const SnapshotEntry& {
        // Each process to end is told of and signalled as soon as the walk reads it: one
        // that forks and exits in a loop would have handed on by the end of the walk.
        if (endAhead != nullptr && EntryToEnd(*endAhead, entry)) {
          if (onListedRunning) onListedRunning(entry.info);
          backend.TerminateAhead(entry);
        }
        return entry;
      });
  return snapshotSize_ > 0;
}

KillPass::Round KillPass::EndListedProcesses(const ListedNames& names,
                                             std::chrono::steady_clock::time_point waitUntil) {
  targets_.clear();
  Round round;
  for (std::size_t j = 0; j < snapshotSize_; ++j) {
    const SnapshotEntry& entry = snapshot_[j];
    if (const auto listed = EntryToEnd(names, entry))
      targets_.push_back(KillTarget{&entry, *listed});
  }
  if (targets_.empty()) return round;

  // Entry by entry; of one name, the process listed last first (those ended ahead as the
  // walk read them report what came of them).
  std::stable_sort(targets_.begin(), targets_.end(), [](const KillTarget& a, const KillTarget& b) {
    return a.entry != b.entry ? a.entry < b.entry : a.process > b.process;
  });

  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      waitUntil - std::chrono::steady_clock::now());
  round.acted = ender_.End(Backend(), targets_, names, left, outcomes_);
  const std::size_t triedCount = tried_.size();
  for (std::size_t k = 0; k < targets_.size(); ++k) {
    const std::pair identity(targets_[k].process->info.ProcessID, targets_[k].process->startTime);
    const bool triedBefore = std::binary_search(
        tried_.begin(), tried_.begin() + static_cast<std::ptrdiff_t>(triedCount), identity);
    if (CountsAsEnded(outcomes_[k])) {
      ended_.push_back(identity);
    } else if (triedBefore) {
      refusedAgain_.push_back(identity);  // it runs on: not tried a third time
    }
    if (!triedBefore) {
      round.foundNew = true;
      tried_.push_back(identity);
    }
  }
  std::sort(ended_.begin(), ended_.end());
  std::sort(tried_.begin(), tried_.end());
  std::sort(refusedAgain_.begin(), refusedAgain_.end());
  return round;
}

bool KillPass::EndInRounds(const ListedNames& names,
                           std::chrono::steady_clock::time_point waitUntil) {
  bool acted = false;
  for (int round = 0; round < kMaxRounds; ++round) {
    const Round done = EndListedProcesses(names, waitUntil);
    acted = acted || done.acted;
    if (!done.acted && !done.foundNew) return acted;  // this snapshot is the last
    // Children forked before their parents' ends, programs started again: a SIGKILLed
    // process forks no more, and a child forked before it is listed by a snapshot taken
    // after it. So snapshots follow until one lists no process of a listed name not
    // tried before. All terminations happen before the last snapshot.
    TakeSnapshot(&names);
    if (!done.foundNew) return acted;  // only the refused were tried again
  }
  return acted;
}

bool KillPass::Pass(const ListedNames& names, WhenNoneActedOn whenNone) {
  KillCycleScope cycle(Backend());
  ended_.clear();
  tried_.clear();
  refusedAgain_.clear();
  if (names.NoneActedOn()) {
    if (whenNone == WhenNoneActedOn::TakeSnapshot) TakeSnapshot();
    return false;
  }
  TakeSnapshot(&names);
  return EndInRounds(names, std::chrono::steady_clock::now() + kEndWait);
}

bool KillPass::Run(const ListedNames& names) {
  ProcessBackend& backend = Backend();
  if (names.Entries().empty() || names.AssignedFor(backend)) {
    return Pass(names, WhenNoneActedOn::TakeSnapshot);
  }
  // Made with another backend's own names (a test's, swapped in since): made again here.
  blacklistNames_.Assign(names.Entries(), backend);
  return Pass(blacklistNames_, WhenNoneActedOn::TakeSnapshot);
}

bool KillPass::Run(const std::vector<std::string>& blacklist) {
  if (blacklist.empty()) return Pass(ListedNames::None(), WhenNoneActedOn::TakeSnapshot);
  blacklistNames_.Assign(blacklist, Backend());
  return Pass(blacklistNames_, WhenNoneActedOn::TakeSnapshot);
}

void KillPass::CopySnapshot(TProcInfoList& procList, ProcessStartTimes* startTimes) const {
  if (snapshotSize_ == 0) return;  // nothing recorded: the list stays as it was
  procList.resize(snapshotSize_);
  for (std::size_t i = 0; i < snapshotSize_; ++i) procList[i] = snapshot_[i].info;
  if (startTimes != nullptr) {
    startTimes->resize(snapshotSize_);
    for (std::size_t i = 0; i < snapshotSize_; ++i) (*startTimes)[i] = snapshot_[i].startTime;
  }
}

bool KillPass::RunForEntry(const std::string& name) {
  entryNames_.Assign({name}, Backend());
  return Pass(entryNames_, WhenNoneActedOn::Return);
}

bool KillPass::EndTheRest(const ListedNames& names,
                          const std::vector<std::pair<std::uint32_t, std::uint64_t>>& ended) {
  ProcessBackend& backend = Backend();
  KillCycleScope cycle(backend);
  ended_ = ended;
  std::sort(ended_.begin(), ended_.end());
  tried_ = ended_;
  refusedAgain_.clear();
  TakeSnapshot(&names);
  // Not waited for: the caller does not wait for the ends either.
  return EndInRounds(names, std::chrono::steady_clock::now());
}

}  // namespace vivuve
