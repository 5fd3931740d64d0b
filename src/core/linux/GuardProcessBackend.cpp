// Root's processes kept out of every kill pass of the system guard: left out of the
// snapshots, and refused once more right before a signal.
#include "GuardProcessBackend.h"

#include <fcntl.h>

#include <charconv>
#include <string_view>

#include "ProcStat.h"

namespace vivuve {

std::optional<std::uint32_t> ReadProcessRealUid(int procFd, std::uint32_t pid) {
  char path[32];
  const auto [end, ec] = std::to_chars(path, path + sizeof path - 8, pid);
  if (ec != std::errc()) return std::nullopt;
  std::string_view suffix = "/status";
  std::copy(suffix.begin(), suffix.end(), end);
  end[suffix.size()] = '\0';
  char buffer[2048];
  const ssize_t n = ReadSmallFile(procFd, path, buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const std::size_t at = text.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = at + 5;
  while (pos < text.size() && (text[pos] == '\t' || text[pos] == ' ')) ++pos;
  std::uint32_t uid = 0;
  const auto result = std::from_chars(text.data() + pos, text.data() + text.size(), uid);
  if (result.ec != std::errc()) return std::nullopt;
  return uid;
}

namespace {

// The inner snapshot without root's processes. The first entry is passed on as it is:
// every walk skips it.
class RootSparingSnapshot : public ProcessSnapshot {
 public:
  RootSparingSnapshot(std::unique_ptr<ProcessSnapshot> inner,
                      const RootSparingProcessBackend& backend)
      : inner_(std::move(inner)), backend_(backend) {}

  bool Next(SnapshotEntry& entry) override {
    while (inner_->Next(entry)) {
      if (first_) {
        first_ = false;
        return true;
      }
      if (!backend_.IsSpared(entry)) return true;
    }
    return false;
  }

 private:
  std::unique_ptr<ProcessSnapshot> inner_;
  const RootSparingProcessBackend& backend_;
  bool first_ = true;
};

}  // namespace

RootSparingProcessBackend::RootSparingProcessBackend(ProcessBackend& inner)
    : inner_(inner), procFd_(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

bool RootSparingProcessBackend::IsSpared(const SnapshotEntry& entry) const {
  const std::optional<std::uint32_t> uid = ReadProcessRealUid(procFd_.get(), entry.info.ProcessID);
  return !uid || *uid == 0;
}

std::unique_ptr<ProcessSnapshot> RootSparingProcessBackend::CreateSnapshot() {
  std::unique_ptr<ProcessSnapshot> inner = inner_.CreateSnapshot();
  if (!inner) return nullptr;
  return std::make_unique<RootSparingSnapshot>(std::move(inner), *this);
}

// A spared process counts as gone: nothing is recorded for it and no service is asked
// to stop in its place.
EndOutcome RootSparingProcessBackend::TerminateProcess(const SnapshotEntry& entry) {
  if (IsSpared(entry)) return EndOutcome::AlreadyGone;
  if (beforeEnding) beforeEnding();
  return inner_.TerminateProcess(entry);
}

std::vector<EndOutcome> RootSparingProcessBackend::TerminateProcesses(
    const std::vector<const SnapshotEntry*>& entries, std::chrono::milliseconds waitBound) {
  std::vector<const SnapshotEntry*> acted;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (IsSpared(*entries[i])) continue;
    acted.push_back(entries[i]);
    at.push_back(i);
  }
  std::vector<EndOutcome> outcomes(entries.size(), EndOutcome::AlreadyGone);
  if (acted.empty()) return outcomes;
  if (beforeEnding) beforeEnding();
  const std::vector<EndOutcome> innerOutcomes = inner_.TerminateProcesses(acted, waitBound);
  for (std::size_t k = 0; k < at.size() && k < innerOutcomes.size(); ++k) {
    outcomes[at[k]] = innerOutcomes[k];
  }
  return outcomes;
}

bool RootSparingProcessBackend::StopService(const std::string& serviceName) {
  (void)serviceName;
  return false;
}

}  // namespace vivuve
