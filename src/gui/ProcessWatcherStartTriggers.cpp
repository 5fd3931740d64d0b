// The watcher's start triggers: the core's descriptor in the event loop, and the kill
// pass for a blacklisted name that has just started, retried while its exec runs.
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

#include "ErrorReport.h"
#include "ProcessWatcher.h"
#include "WatchCycle.h"

namespace vivuve {

void ProcessWatcher::StartStartTriggers() {
  if (startNotifier_) return;
  if (!startTriggers_->Start()) return;  // the timer alone, as before
  if (guardClient_->Holds() && startTriggers_->Source() == StartTriggerSource::FolderWatches) {
    // The guard refuses these starts before they run: no wakeup for every start from a
    // watched folder.
    startTriggers_->Stop();
    return;
  }
  startTriggers_->SetNames(listedNames_);
  startNotifier_ = std::make_unique<QSocketNotifier>(
      static_cast<qintptr>(startTriggers_->Descriptor()), QSocketNotifier::Read);
  connect(startNotifier_.get(), &QSocketNotifier::activated, this,
          [this] { RunGuarded(errorParent_, [this] { StartTriggersActivated(); }); });
}

void ProcessWatcher::StopStartTriggers() {
  startNotifier_.reset();
  startTriggers_->Stop();
  startedPasses_.clear();  // retries still queued find no generation and end
}

void ProcessWatcher::TellGuard() {
  guardClient_->SetList(watching_ ? list_ : std::vector<std::string>{});
}

void ProcessWatcher::GuardHoldsChanged(bool holds) {
  if (holds) {
    if (startTriggers_->Source() == StartTriggerSource::FolderWatches) StopStartTriggers();
  } else if (watching_) {
    StartStartTriggers();  // a guard that went away changes nothing for the user
  }
  emit GuardHoldingChanged(holds);
}

void ProcessWatcher::StartTriggersActivated() {
  startedNames_.clear();
  const bool complete = startTriggers_->HandleEvents(startedNames_);
  if (!watching_) return;
  if (!complete) {
    // Starts were lost: one pass over the whole blacklist, as a tick's. Its snapshot is
    // not the tick's, which only the tick refreshes.
    startedKillPass_.Run(listedNames_);
  }
  for (const std::string& name : startedNames_) {
    // A new start of a name whose retries still run takes them over from the beginning.
    const std::uint64_t generation = ++startedGeneration_;
    startedPasses_[name] = generation;
    PassForStartedProgram(name, generation, 0);
  }
}

void ProcessWatcher::PassForStartedProgram(const std::string& name, std::uint64_t generation,
                                           std::size_t attempt) {
  const auto owner = startedPasses_.find(name);
  if (owner == startedPasses_.end() || owner->second != generation) return;
  const bool listed = std::find(list_.begin(), list_.end(), name) != list_.end();
  const auto& retryMs = kStartedProgramRetryMs;
  if (!watching_ || !listed || startedKillPass_.RunForEntry(name) || attempt >= retryMs.size()) {
    startedPasses_.erase(name);
    return;
  }
  // The exec may still be running, the process not yet named: look again shortly.
  const int delay = retryMs[attempt] - (attempt == 0 ? 0 : retryMs[attempt - 1]);
  QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, name, generation, attempt] {
    RunGuarded(errorParent_, [&] { PassForStartedProgram(name, generation, attempt + 1); });
  });
}

}  // namespace vivuve
