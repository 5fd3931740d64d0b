// The system guard: its answering thread (ExecAnswerThread) answers every exec permission
// event; this main loop does the rest: the answered execs' records and ignore marks, the
// policy files, the mount table, the process events connector, the bus and the signals.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ExecAnswerThread.h"
#include "FanotifyExecGuard.h"
#include "GuardBus.h"
#include "GuardPolicy.h"
#include "GuardPolicyKeeper.h"
#include "GuardProcessBackend.h"
#include "GuardRefusalLog.h"
#include "ProcessEventTriggers.h"
#include "UniqueFd.h"
#include "WatchCycle.h"

namespace vivuve {

struct GuardOptions {
  std::string configDir;
  // Only the file systems of these folders are marked; every mounted one when empty.
  std::vector<std::string> markDirs;
  // The bus where the guard owns its name and takes the users' lists; the system bus
  // when empty.
  std::string busAddress;
  // systemd's watchdog interval (0: none); the answering thread pings within it.
  std::uint64_t watchdogUsec = 0;
};

class GuardManager {
 public:
  explicit GuardManager(GuardOptions options);
  ~GuardManager();
  GuardManager(const GuardManager&) = delete;
  GuardManager& operator=(const GuardManager&) = delete;

  // Loads the policy, sets the marks (or says why it cannot and falls back), ends the
  // listed processes already running. False on a fault that leaves nothing to guard
  // with; the reason is on stderr.
  bool Start();
  // Told once Start succeeded and every mark is set.
  std::function<void()> onReady;
  // Told a one-line status (the mode, the names in force) at the start and whenever it
  // changes.
  std::function<void(const std::string&)> onStatus;
  // Runs until SIGTERM or SIGINT; SIGHUP reads the policy again, SIGUSR1 prints the
  // counts (all blocked by the caller, read here through a signalfd).
  // Returns the exit status.
  int Run();

  bool FallbackMode() const { return fallback_; }
  // One line of counts, as SIGUSR1 and the end of Run print it.
  std::string CountsLine() const;

 private:
  void LoadPolicy();
  void ApplyPolicyChange();
  void ApplyUserListChange();
  std::string EnforcementMode() const;
  GuardDetails Details() const;
  std::string StatusLine() const;
  void TellStatus();
  void WatchConfig();
  void HandleInotify();
  void HandleMountsChanged();
  void ReportMarkProblems(const std::vector<std::string>& problems);
  void HandleAnswered();
  void WriteRefusal(AnsweredExec& exec, RefusalRateLimit::Clock::time_point now);
  void WriteAudited(AnsweredExec& exec, RefusalRateLimit::Clock::time_point now);
  void WriteRecord(AnsweredExec& exec, RefusalRateLimit::Clock::time_point now,
                   RefusalRateLimit& limit);
  void WriteLeftOut();
  void RunKillPass();  // by name, then by content
  void RunNamePass();
  void EndRunningContentCopies();
  void PublishPolicy();
  void RetryWhileFolderMissing();
  std::vector<std::string> Warnings() const;

  GuardOptions options_;
  GuardPolicy policy_;
  GuardPolicyKeeper keeper_;
  FanotifyExecGuard exec_;
  ExecAnswerThread answers_;
  std::vector<AnsweredExec> answered_;
  std::string ownMountNamespace_;
  bool fallback_ = false;
  RootSparingProcessBackend backend_;
  ProcessEventTriggers connector_;
  std::chrono::steady_clock::time_point connectorRestUntil_;  // not read again before then
  std::chrono::steady_clock::time_point answeredRestUntil_;   // the same for the answered
  KillPass killPass_;
  ListedNames systemNames_;  // of the policy last applied: the connector's and the kill pass's
  UniqueFd signalFd_;
  UniqueFd inotifyFd_;
  int configWatch_ = -1;
  int dropInWatch_ = -1;
  int auditWatch_ = -1;
  UniqueFd reloadTimer_;
  bool reloadArmed_ = false;
  UniqueFd tickTimer_;  // the passes: once a second without permission events, else once when due
  bool passArmed_ = false;
  UniqueFd mountInfo_;
  std::set<std::string> reportedMarkProblems_;
  std::uint64_t appliedGeneration_ = 0;
  std::uint64_t publishedGeneration_ = 0;  // of the table the answering thread decides from
  std::uint64_t appliedWidenings_ = 0;  // the policy's widenings when the marks were last dropped
  RefusalRateLimit rateLimit_;
  RefusalRateLimit auditRateLimit_;
  std::uint64_t auditedStarts_ = 0;     // let through and recorded (or counted) as audited
  std::uint64_t unhandedRecorded_ = 0;  // of the answers' unhanded count
  std::uint64_t statusGeneration_ = 0;  // of the policy when the status was last told
  std::string lastStatus_;
  UniqueFd leftOutTimer_;
  bool leftOutArmed_ = false;
  GuardBus bus_;  // last: it calls into the policy and the members above
};

}  // namespace vivuve
