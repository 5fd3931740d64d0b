// Ending only the processes that are not spared, through the inner backend.
#include "SparingProcessBackend.h"

namespace vivuve {

EndOutcome SparingProcessBackend::TerminateProcess(const SnapshotEntry& entry) {
  // A spared process is reported as AlreadyGone, which CountsAsEnded accepts, so the caller takes
  // no further step for it, such as a service stop.
  if (IsSpared(entry)) return EndOutcome::AlreadyGone;
  BeforeEnding();
  return inner_.TerminateProcess(entry);
}

void SparingProcessBackend::TerminateAhead(const SnapshotEntry& entry) {
  if (IsSpared(entry)) return;
  BeforeEnding();
  inner_.TerminateAhead(entry);
}

std::vector<EndOutcome> SparingProcessBackend::TerminateProcesses(
    const std::vector<const SnapshotEntry*>& entries, std::chrono::milliseconds waitBound) {
  std::vector<const SnapshotEntry*> acted;
  // acted holds the entries passed on, and at holds their positions in entries, so the inner
  // outcomes map back: with A, B, C and B spared, at is {0, 2}.
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (IsSpared(*entries[i])) continue;
    acted.push_back(entries[i]);
    at.push_back(i);
  }
  std::vector<EndOutcome> outcomes(entries.size(), EndOutcome::AlreadyGone);
  if (acted.empty()) return outcomes;
  // BeforeEnding runs once for the batch, and not at all when every entry is spared.
  BeforeEnding();
  const std::vector<EndOutcome> innerOutcomes = inner_.TerminateProcesses(acted, waitBound);
  for (std::size_t k = 0; k < at.size() && k < innerOutcomes.size(); ++k) {
    outcomes[at[k]] = innerOutcomes[k];
  }
  return outcomes;
}

}  // namespace vivuve
