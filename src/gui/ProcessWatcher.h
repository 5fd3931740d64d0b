// What watches for blacklisted programs, without a window: the watch tick and its kill
// pass, the start triggers in the event loop, the passes retried for a program that has
// just started, and the hand-over of the list to the system guard. The main window owns
// one, forwards the user's commands to it and shows what it reports.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "GuardClient.h"
#include "ListedProcessEnder.h"
#include "StartTriggers.h"
#include "TerminationLog.h"
#include "UnitProcesscontrol.h"
#include "WatchCycle.h"

class QSocketNotifier;
class QWidget;

namespace vivuve {

// Watching is on from Start(): the tick timer runs a kill pass over the list every
// kTickIntervalMs, the start triggers end a listed program as it starts, between the
// ticks, and a system guard on the bus is handed the list. Watching off ends nothing:
// the timer and the triggers stop, the guard is handed an empty list, and a tick asked
// for meanwhile only takes a snapshot.
class ProcessWatcher : public QObject {
  Q_OBJECT

 public:
  static constexpr int kTickIntervalMs = 1000;

  explicit ProcessWatcher(QObject* parent = nullptr);
  ~ProcessWatcher() override;

  // Begins watching, as the program starts.
  void Start();
  // The user's stop and start of watching.
  void SetWatching(bool on);
  bool Watching() const { return watching_; }

  // The names to end: the blacklist, as it is after each change.
  void SetList(const std::vector<std::string>& names);
  const std::vector<std::string>& List() const { return list_; }

  // Folder watches: also watch the folder that holds this file (a file the user chose).
  void WatchFolderOf(const std::string& filePath);

  // One tick: the kill pass over the list while watching (over nothing otherwise), then
  // Ticked(). The timer runs it; the first time after its interval as set on TickTimer(),
  // every kTickIntervalMs from then on.
  void Tick();
  // The snapshot of the last tick; `procList` keeps its records when it listed none.
  void CopySnapshot(TProcInfoList& procList, ProcessStartTimes* startTimes = nullptr) const;

  QTimer& TickTimer() { return tickTimer_; }
  // The start triggers, for tests and measurements.
  StartTriggers& Triggers() const { return *startTriggers_; }
  // The hand-over of the list to the system guard, for tests.
  const GuardClient& Guard() const { return *guardClient_; }

  // An error that ends one of the watcher's own handlers (the timer's tick, the
  // triggers, the guard's news) is shown over `window`; without one, on its own.
  void ReportErrorsOver(QWidget* window) { errorParent_ = window; }

 signals:
  // A tick has run; CopySnapshot() gives what it saw.
  void Ticked();
  // The system guard holds this user's list, or no longer does.
  void GuardHoldingChanged(bool holds);
  // The guard refused one of this user's starts: the file's name and why.
  void GuardRefused(const QString& name, const QString& source);
  // A termination or stop request of this program's was recorded (failed or not).
  void TerminationRecorded(const vivuve::TerminationRecord& record);

 private:
  // Start triggers: a blacklisted program is ended as it starts, between the ticks
  // (ProcessWatcherStartTriggers.cpp).
  void StartStartTriggers();
  void StopStartTriggers();
  void GuardHoldsChanged(bool holds);
  // What the guard should hold: the list while watching, nothing otherwise.
  void TellGuard();
  void StartTriggersActivated();
  void PassForStartedProgram(const std::string& name, std::uint64_t generation,
                             std::size_t attempt);

  bool watching_ = true;
  std::vector<std::string> list_;
  ListedNames listedNames_;  // of list_: which entries are acted on, worked out once a change
  QWidget* errorParent_ = nullptr;
  QTimer tickTimer_;
  KillPass killPass_;                   // the tick's
  GuardClient* guardClient_ = nullptr;  // a child

  std::unique_ptr<StartTriggers> startTriggers_;
  std::unique_ptr<QSocketNotifier> startNotifier_;  // destroyed before the triggers close
  // The retries running for a name that has just started, by the generation that owns them.
  std::unordered_map<std::string, std::uint64_t> startedPasses_;
  std::uint64_t startedGeneration_ = 0;
  std::vector<std::string> startedNames_;
  KillPass startedKillPass_;  // the passes the triggers run
};

}  // namespace vivuve
