// Ending the running copies of a program by its content, the same on both systems.
#include "ProgramContent.h"

#include <memory>

#include "GuardRefusalLog.h"
#include "ListedProcessEnder.h"
#include "TerminationLog.h"

namespace vivuve {

namespace {
// Where a process's owner cannot be read: not root, so the content decides.
constexpr std::uint32_t kUnknownOwner = 0xFFFFFFFFu;
}  // namespace

void EndRunningContentCopies(const GuardPolicy& policy, ProcessBackend& backend,
                             ContentDigestCache& cache) {
  if (policy.ContentRules().empty()) return;
  const std::shared_ptr<const GuardDecisionTable> table = policy.Table();
  std::unique_ptr<ProcessSnapshot> snapshot = backend.CreateSnapshot();
  if (!snapshot) return;
  KillCycleScope cycle(backend);
  SnapshotEntry entry;
  while (snapshot->Next(entry)) {
    const std::optional<std::uint32_t> uid = backend.ProcessUserId(entry);
    // Root's (uid 0) are never ended by content; elsewhere the backend spares whom it
    // spares, and an unknown owner is left to it as well.
    if (uid && *uid == 0) continue;
    const std::string digest = RunningProgramDigest(entry.info.ProcessID, cache);
    if (digest.empty() ||
        table->DecideContent(digest, uid.value_or(kUnknownOwner), GuardVerdict::Allow) !=
            GuardVerdict::RefuseContent) {
      continue;
    }
    if (backend.TerminateProcess(entry) == EndOutcome::Terminated) {
      RecordTerminated(entry, uid, kGuardLogIdentifier);
    }
  }
}

}  // namespace vivuve
