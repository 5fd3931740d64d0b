#include "WatchCycle.h"

namespace vivuve {

void KillPass::Run(const std::vector<std::string>& blacklist, bool watching,
                   TProcInfoList& procList) {
  if (!watching || blacklist.empty()) {
    GetProcessList(procList);
    return;
  }

  first_.clear();
  GetProcessList(first_);
  running_.clear();
  for (const TProcInfo& info : first_) ++running_[info.ExeName];

  bool anyCallSucceeded = false;
  const std::size_t count = blacklist.size();  // entries at the start of the pass
  for (std::size_t i = 0; i < count; ++i) {
    const auto found = running_.find(blacklist[i]);
    if (found == running_.end()) continue;
    const std::size_t bound = RepeatBound(found->second);
    for (std::size_t calls = 0; calls < bound && KillProcessByName(blacklist[i]); ++calls) {
      anyCallSucceeded = true;
    }
  }

  if (anyCallSucceeded) {
    GetProcessList(procList);  // all terminations happen before the display snapshot
  } else if (!first_.empty()) {
    procList.swap(first_);
  }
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
