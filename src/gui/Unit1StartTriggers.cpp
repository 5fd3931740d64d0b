// The main window's start triggers: the core's descriptor in the event loop, and the kill
// pass for a blacklisted name that has just started, retried while its exec runs.
#include <QGuiApplication>
#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

#include "ErrorReport.h"
#include "Unit1.h"
#include "WatchCycle.h"

void TQBVForm::StartStartTriggers() {
  if (FStartNotifier) return;
  if (!FStartTriggers->Start()) return;  // the timer alone, as before
  if (FGuardClient->Holds() &&
      FStartTriggers->Source() == vivuve::StartTriggerSource::FolderWatches) {
    // The guard refuses these starts before they run: no wakeup for every start from a
    // watched folder.
    FStartTriggers->Stop();
    return;
  }
  FStartTriggers->SetNames(FListedNames);
  FStartNotifier = std::make_unique<QSocketNotifier>(
      static_cast<qintptr>(FStartTriggers->Descriptor()), QSocketNotifier::Read);
  connect(FStartNotifier.get(), &QSocketNotifier::activated, this,
          [this] { vivuve::RunGuarded(this, [this] { StartTriggersActivated(); }); });
}

void TQBVForm::StopStartTriggers() {
  FStartNotifier.reset();
  FStartTriggers->Stop();
  FStartedPasses.clear();  // retries still queued find no generation and end
}

void TQBVForm::TellGuard() {
  FGuardClient->SetList(FWatching ? FBlacklist.Entries() : std::vector<std::string>{});
}

void TQBVForm::GuardHoldsChanged(bool holds) {
  LabelGuard->setVisible(holds);
  if (holds) {
    if (FStartTriggers->Source() == vivuve::StartTriggerSource::FolderWatches) StopStartTriggers();
  } else if (FWatching) {
    StartStartTriggers();  // a guard that went away changes nothing for the user
  }
}

void TQBVForm::GuardRefusedStart(const QString& name, const QString& source) {
  const std::string nameBytes = name.toStdString();
  if (!FGuardNoticeLimit.Admit(nameBytes, vivuve::GuardNoticeLimit::Clock::now())) return;
  const QString text =
      QString::fromStdString(vivuve::GuardRefusalNotice(nameBytes, source.toStdString()));
  ShowWarning(text);
  if (TrayIcon->isVisible() && QSystemTrayIcon::supportsMessages()) {
    TrayIcon->showMessage(QGuiApplication::applicationDisplayName(), text,
                          QSystemTrayIcon::Information);
  }
}

void TQBVForm::StartTriggersActivated() {
  FStartedNames.clear();
  const bool complete = FStartTriggers->HandleEvents(FStartedNames);
  if (!FWatching) return;
  if (!complete) {
    // Starts were lost: one pass over the whole blacklist, as a tick's. Its snapshot is
    // not the grid's, which only the tick refreshes.
    FStartedKillPass.Run(FListedNames);
  }
  for (const std::string& name : FStartedNames) {
    // A new start of a name whose retries still run takes them over from the beginning.
    const std::uint64_t generation = ++FStartedGeneration;
    FStartedPasses[name] = generation;
    PassForStartedProgram(name, generation, 0);
  }
}

void TQBVForm::PassForStartedProgram(const std::string& name, std::uint64_t generation,
                                     std::size_t attempt) {
  const auto owner = FStartedPasses.find(name);
  if (owner == FStartedPasses.end() || owner->second != generation) return;
  const auto& entries = FBlacklist.Entries();
  const bool listed = std::find(entries.begin(), entries.end(), name) != entries.end();
  const auto& retryMs = vivuve::kStartedProgramRetryMs;
  if (!FWatching || !listed || FStartedKillPass.RunForEntry(name) || attempt >= retryMs.size()) {
    FStartedPasses.erase(name);
    return;
  }
  // The exec may still be running, the process not yet named: look again shortly.
  const int delay = retryMs[attempt] - (attempt == 0 ? 0 : retryMs[attempt - 1]);
  QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, name, generation, attempt] {
    vivuve::RunGuarded(this, [&] { PassForStartedProgram(name, generation, attempt + 1); });
  });
}
