// The kill pass of one watch cycle over a shared snapshot, and the texts the cycle shows.
#include "WatchCycle.h"

#include <algorithm>

#include "NameRules.h"
#include "TerminationLog.h"

namespace vivuve {

namespace {

// The stop requests between construction and destruction share one wait budget.
class CycleScope {
 public:
  explicit CycleScope(ProcessBackend& backend) : backend_(backend) { backend_.BeginCycle(); }
  ~CycleScope() { backend_.EndCycle(); }
  CycleScope(const CycleScope&) = delete;
  CycleScope& operator=(const CycleScope&) = delete;

 private:
  ProcessBackend& backend_;
};

}  // namespace

bool KillPass::TakeSnapshot() {
  auto snapshot = ActiveProcessBackend().CreateSnapshot();
  std::size_t recorded = 0;
  WalkSnapshot(snapshot.get(), [&](const SnapshotEntry& entry) {
    // Entries are overwritten in place so their strings keep their buffers.
    if (recorded < snapshot_.size()) {
      snapshot_[recorded] = entry;
    } else {
      snapshot_.push_back(entry);
    }
    ++recorded;
  });
  snapshotSize_ = recorded;
  return recorded > 0;
}

bool KillPass::EndListedProcesses(const std::vector<std::string>& names,
                                  std::chrono::steady_clock::time_point waitUntil) {
  entryOfName_.clear();
  for (std::size_t i = 0; i < names.size(); ++i) entryOfName_.try_emplace(names[i], i);

  matches_.clear();
  for (std::size_t j = 0; j < snapshotSize_; ++j) {
    const SnapshotEntry& entry = snapshot_[j];
    std::size_t entryIndex = names.size();
    if (const auto found = entryOfName_.find(entry.info.ExeName); found != entryOfName_.end()) {
      entryIndex = found->second;
    }
    if (!entry.fileName.empty()) {
      if (const auto found = entryOfName_.find(entry.fileName); found != entryOfName_.end()) {
        entryIndex = std::min(entryIndex, found->second);
      }
    }
    if (entryIndex < names.size() &&
        !std::binary_search(terminated_.begin(), terminated_.end(),
                            std::pair(entry.info.ProcessID, entry.startTime))) {
      matches_.emplace_back(entryIndex, j);
    }
  }
  if (matches_.empty()) return false;

  // Entry by entry; of one name, the process listed last first.
  std::sort(matches_.begin(), matches_.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  targets_.clear();
  for (const auto& match : matches_) targets_.push_back(&snapshot_[match.second]);
  if (onListedRunning) {
    for (const SnapshotEntry* target : targets_) onListedRunning(target->info);
  }

  ProcessBackend& backend = ActiveProcessBackend();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      waitUntil - std::chrono::steady_clock::now());
  owners_.clear();
  for (const SnapshotEntry* target : targets_) owners_.push_back(backend.ProcessUserId(*target));
  const std::vector<bool> terminated =
      backend.TerminateProcesses(targets_, std::max(left, std::chrono::milliseconds(0)));

  for (std::size_t k = 0; k < matches_.size(); ++k) {
    if (terminated[k])
      terminated_.emplace_back(targets_[k]->info.ProcessID, targets_[k]->startTime);
  }
  std::sort(terminated_.begin(), terminated_.end());

  bool acted = false;
  for (std::size_t k = 0; k < matches_.size();) {
    const std::size_t entryIndex = matches_[k].first;
    std::optional<std::size_t> firstFailed;
    for (; k < matches_.size() && matches_[k].first == entryIndex; ++k) {
      if (terminated[k]) {
        acted = true;
        RecordTerminated(*targets_[k], owners_[k]);
      } else if (!firstFailed) {
        firstFailed = k;
      }
    }
    if (firstFailed) {
      const std::string service = ServiceNameFromExeName(names[entryIndex]);
      const bool sent = backend.StopService(service);
      RecordStopRequest(*targets_[*firstFailed], owners_[*firstFailed], service, sent);
      if (sent) acted = true;
    }
  }
  return acted;
}

void KillPass::Run(const std::vector<std::string>& blacklist, bool watching,
                   TProcInfoList& procList, ProcessStartTimes* startTimes) {
  CycleScope cycle(ActiveProcessBackend());
  terminated_.clear();
  TakeSnapshot();
  if (watching && !blacklist.empty()) {
    const auto waitUntil = std::chrono::steady_clock::now() + kEndWait;
    if (EndListedProcesses(blacklist, waitUntil)) {
      TakeSnapshot();  // newcomers
      if (EndListedProcesses(blacklist, waitUntil)) {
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
  CycleScope cycle(ActiveProcessBackend());
  terminated_.clear();
  const std::vector<std::string> names{name};
  const auto waitUntil = std::chrono::steady_clock::now() + kEndWait;
  TakeSnapshot();
  if (!EndListedProcesses(names, waitUntil)) return false;
  TakeSnapshot();  // newcomers
  EndListedProcesses(names, waitUntil);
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
