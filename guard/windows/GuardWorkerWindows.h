// What the Windows guard does, for the service and for --run-once alike: reads the
// policy (kept by the shared keeper) and ends the listed processes of every user but the
// administrators.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "GuardPolicy.h"
#include "GuardPolicyKeeper.h"
#include "GuardProcessBackendWindows.h"
#include "GuardRefusalLog.h"
#include "GuardReportingWindows.h"
#include "ProgramContent.h"
#include "WatchCycle.h"

namespace vivuve {

struct GuardSettings {
  std::string configDir;
  // Only for tests, under Wine, where every process is an administrator's and no folder
  // can be trusted (Wine keeps no owner that a program sets): the user whose processes
  // count as an ordinary user's, and names listed besides those of the policy files.
  std::string ordinaryUserSid;
  std::vector<std::string> testNames;
};

// %ProgramData%\VivuVE, empty where the folder of the machine's program data is unknown.
std::string DefaultConfigDir();

// The policy and the kill pass of the guard, the same for the service and --run-once.
// Its kill passes act through the administrator-sparing backend and are recorded as the
// guard's.
class GuardWorker {
 public:
  GuardWorker(const GuardSettings& settings, Reporter report)
      : settings_(settings),
        report_(std::move(report)),
        backend_(SystemProcessBackend(), settings.ordinaryUserSid),
        keeper_(settings.configDir, policy_,
                [this](GuardMessageKind kind, const std::string& text) {
                  report_(kind == GuardMessageKind::Information ? MessageKind::Information
                                                                : MessageKind::Warning,
                          text);
                }) {
    killPass_.UseBackend(backend_);
    killPass_.RecordAs(kGuardLogIdentifier);
  }
  GuardWorker(const GuardWorker&) = delete;
  GuardWorker& operator=(const GuardWorker&) = delete;

  void Start() {
    if (!EnableDebugPrivilege()) {
      report_(MessageKind::Warning,
              "SeDebugPrivilege could not be turned on: a process that denies the guard "
              "access to itself is not ended");
    }
    LoadPolicy();
  }

  // The policy is read again at every tick: its few small files cost far less than the
  // process snapshot of the same tick, and a read finds what a change notification can
  // miss (the folder replaced or made again, its permissions changed).
  void Tick() {
    LoadPolicy();
    RunKillPass();
  }

  void RunKillPass() {
    if (policy_.SystemCount() > 0) killPass_.Run(policy_.SystemNames());
    // Programs by their content, whatever their names.
    EndRunningContentCopies(policy_, backend_, digests_);
  }

  std::size_t NameCount() const { return policy_.SystemCount(); }

 private:
  // The policy is read anew at every tick; the keeper reports only what changed.
  void LoadPolicy() { keeper_.Load(settings_.testNames); }

  GuardSettings settings_;
  Reporter report_;
  AdministratorSparingProcessBackend backend_;
  GuardPolicy policy_;
  GuardPolicyKeeper keeper_;
  KillPass killPass_;
  ContentDigestCache digests_;
};

}  // namespace vivuve
