// Root's processes kept out of every kill pass of the system guard: left out of the
// snapshots, and refused once more right before a signal.
#include "GuardProcessBackend.h"

#include <fcntl.h>

#include "ProcStat.h"

namespace vivuve {

namespace {

// The inner snapshot without root's processes.
class RootSparingSnapshot : public ProcessSnapshot {
 public:
  RootSparingSnapshot(std::unique_ptr<ProcessSnapshot> inner,
                      const RootSparingProcessBackend& backend)
      : inner_(std::move(inner)), backend_(backend) {}

  bool Next(SnapshotEntry& entry) override {
    while (inner_->Next(entry)) {
      if (!backend_.IsSpared(entry)) return true;
    }
    return false;
  }

 private:
  std::unique_ptr<ProcessSnapshot> inner_;
  const RootSparingProcessBackend& backend_;
};

}  // namespace

RootSparingProcessBackend::RootSparingProcessBackend(ProcessBackend& inner)
    : SparingProcessBackend(inner), procFd_(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

bool RootSparingProcessBackend::IsSpared(const SnapshotEntry& entry) const {
  const std::optional<std::uint32_t> uid = ReadProcessRealUid(procFd_.get(), entry.info.ProcessID);
  return !uid || *uid == 0;
}

std::unique_ptr<ProcessSnapshot> RootSparingProcessBackend::CreateSnapshot() {
  std::unique_ptr<ProcessSnapshot> inner = inner_.CreateSnapshot();
  if (!inner) return nullptr;
  return std::make_unique<RootSparingSnapshot>(std::move(inner), *this);
}

}  // namespace vivuve
