// The kill pass of one watch cycle over a shared snapshot, and the texts the cycle shows.
#include "WatchCycle.h"

#include <algorithm>

namespace vivuve {

bool KillPass::TakeSnapshot() {
  snapshotSize_ =
      CollectSnapshot(ActiveProcessBackend(), snapshot_,
                      [](const SnapshotEntry& entry) -> const SnapshotEntry& { return entry; });
  return snapshotSize_ > 0;
}

bool KillPass::EndListedProcesses(const ListedNames& names,
                                  std::chrono::steady_clock::time_point waitUntil) {
  targets_.clear();
  for (std::size_t j = 0; j < snapshotSize_; ++j) {
    const SnapshotEntry& entry = snapshot_[j];
    const auto listed = names.EntryNaming(entry);
    if (listed && !std::binary_search(ended_.begin(), ended_.end(),
                                      std::pair(entry.info.ProcessID, entry.startTime))) {
      targets_.push_back(KillTarget{&entry, *listed});
    }
  }
  if (targets_.empty()) return false;

  // Entry by entry; of one name, the process listed last first.
  std::stable_sort(targets_.begin(), targets_.end(), [](const KillTarget& a, const KillTarget& b) {
    return a.entry != b.entry ? a.entry < b.entry : a.process > b.process;
  });
  if (onListedRunning) {
    for (const KillTarget& target : targets_) onListedRunning(target.process->info);
  }

  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      waitUntil - std::chrono::steady_clock::now());
  const bool acted = ender_.End(ActiveProcessBackend(), targets_, names, left, outcomes_);
  for (std::size_t k = 0; k < targets_.size(); ++k) {
    if (CountsAsEnded(outcomes_[k])) {
      ended_.emplace_back(targets_[k].process->info.ProcessID, targets_[k].process->startTime);
    }
  }
  std::sort(ended_.begin(), ended_.end());
  return acted;
}

void KillPass::Run(const std::vector<std::string>& blacklist, bool watching,
                   TProcInfoList& procList, ProcessStartTimes* startTimes) {
  ProcessBackend& backend = ActiveProcessBackend();
  KillCycleScope cycle(backend);
  ended_.clear();
  TakeSnapshot();
  if (watching && !blacklist.empty()) {
    blacklistNames_.Assign(blacklist, backend);
    const auto waitUntil = std::chrono::steady_clock::now() + kEndWait;
    if (!blacklistNames_.NoneActedOn() && EndListedProcesses(blacklistNames_, waitUntil)) {
      TakeSnapshot();  // newcomers
      if (EndListedProcesses(blacklistNames_, waitUntil)) {
        TakeSnapshot();  // all terminations happen before the display snapshot
      }
    }
  }
  if (snapshotSize_ == 0) return;  // nothing recorded: the list stays as it was
  procList.resize(snapshotSize_);
  for (std::size_t i = 0; i < snapshotSize_; ++i) procList[i] = snapshot_[i].info;
  if (startTimes != nullptr) {
    startTimes->resize(snapshotSize_);
    for (std::size_t i = 0; i < snapshotSize_; ++i) (*startTimes)[i] = snapshot_[i].startTime;
  }
}

bool KillPass::RunForEntry(const std::string& name) {
  ProcessBackend& backend = ActiveProcessBackend();
  KillCycleScope cycle(backend);
  ended_.clear();
  entryNames_.Assign({name}, backend);
  if (entryNames_.NoneActedOn()) return false;
  const auto waitUntil = std::chrono::steady_clock::now() + kEndWait;
  TakeSnapshot();
  if (!EndListedProcesses(entryNames_, waitUntil)) return false;
  TakeSnapshot();  // newcomers
  EndListedProcesses(entryNames_, waitUntil);
  return true;
}

std::string BuildTrayText(std::string_view caption, std::size_t processCount,
                          std::size_t blacklistCount) {
  std::string text(caption);
  text += "\n\nProcess watching enabled\nRunning processes : ";
  text += std::to_string(processCount);
  text += "\nBLACKLIST : ";
  text += std::to_string(blacklistCount);
  return text;
}

std::string StatusProcessCountText(std::size_t processCount) {
  return "PROC=" + std::to_string(processCount);
}

std::string StatusCurrentProcessText(std::uint32_t processId) {
  return "CUR.PROC.ID=" + std::to_string(processId) + "(DEC)";
}

}  // namespace vivuve
