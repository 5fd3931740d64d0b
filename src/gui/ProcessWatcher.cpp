// The watcher's tick, its list and the switching of watching on and off; its start
// triggers and the guard's hand-over are in ProcessWatcherStartTriggers.cpp.
#include "ProcessWatcher.h"

#include <QSocketNotifier>

#include "ErrorReport.h"

namespace vivuve {

ProcessWatcher::ProcessWatcher(QObject* parent) : QObject(parent) {
  tickTimer_.setTimerType(Qt::PreciseTimer);  // one tick a second, not "about" one
  tickTimer_.setInterval(kTickIntervalMs);
  connect(&tickTimer_, &QTimer::timeout, this,
          [this] { RunGuarded(errorParent_, [this] { Tick(); }); });
  startTriggers_ = CreateStartTriggers();
  guardClient_ = new GuardClient(this);
  connect(guardClient_, &GuardClient::HoldsChanged, this,
          [this](bool holds) { RunGuarded(errorParent_, [&] { GuardHoldsChanged(holds); }); });
  connect(guardClient_, &GuardClient::Refused, this, &ProcessWatcher::GuardRefused);
  killPass_.onListedRunning = [this](const TProcInfo& info) {
    startTriggers_->NoteListedProcess(info.ProcessID);
  };
  SetTerminationObserver([this](const TerminationRecord& record) {
    QMetaObject::invokeMethod(this, [this, record] { emit TerminationRecorded(record); });
  });
}

ProcessWatcher::~ProcessWatcher() {
  SetTerminationObserver({});
  StopStartTriggers();
}

void ProcessWatcher::Start() {
  watching_ = true;
  tickTimer_.start();
  StartStartTriggers();
}

void ProcessWatcher::SetWatching(bool on) {
  if (on == watching_) return;
  watching_ = on;
  if (on) {
    tickTimer_.start();
    StartStartTriggers();
  } else {
    tickTimer_.stop();
    StopStartTriggers();
  }
  TellGuard();
}

void ProcessWatcher::SetList(const std::vector<std::string>& names) {
  list_ = names;
  listedNames_.Assign(list_, ActiveProcessBackend());
  // The triggers watch for the names on the list as it is after each change.
  startTriggers_->SetNames(listedNames_);
  TellGuard();
}

void ProcessWatcher::WatchFolderOf(const std::string& filePath) {
  startTriggers_->WatchFolderOf(filePath);
}

void ProcessWatcher::Tick() {
  if (tickTimer_.interval() != kTickIntervalMs) tickTimer_.setInterval(kTickIntervalMs);
  killPass_.Run(watching_ ? listedNames_ : ListedNames::None());
  emit Ticked();
}

void ProcessWatcher::CopySnapshot(TProcInfoList& procList, ProcessStartTimes* startTimes) const {
  killPass_.CopySnapshot(procList, startTimes);
}

}  // namespace vivuve
