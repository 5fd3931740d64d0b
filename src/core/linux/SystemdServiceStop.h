// Stopping a systemd service over the system D-Bus.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vivuve {

enum class ServiceStopOutcome {
  kStopRequested,  // a job was queued for the unit
  kRefusedByUnit,  // the unit exists and systemd refused to stop it
  kNoSuchUnit,
  kAccessDenied,  // also when interactive authorisation would be needed
  kNoBus,
  kNoAnswer,  // no answer within the timeout
  kOtherError,
};

// Asks systemd to stop "<unitName>" (a full unit name such as "svc.service") with mode
// "replace", never asking for interactive authorisation, waiting at most `timeout`.
ServiceStopOutcome StopSystemdUnit(
    const std::string& unitName,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

// True for the outcomes that count as "the service was opened and sent a stop request".
bool StopRequestWasSent(ServiceStopOutcome outcome);

// Stop requests that cannot freeze the watch cycle: the requests of one cycle share one
// short wait budget, and a bus that did not answer is not asked again for a while (its
// requests end at once with kNoAnswer meanwhile). Outside a cycle a request waits up to
// the call timeout.
class PacedServiceStopper {
 public:
  struct Settings {
    std::chrono::milliseconds callTimeout{1000};  // one request outside a cycle
    std::chrono::milliseconds cycleBudget{200};   // all waits of one cycle together
    std::chrono::milliseconds quietAfterNoAnswer{30000};
  };

  PacedServiceStopper() = default;
  explicit PacedServiceStopper(Settings settings) : settings_(settings) {}

  void BeginCycle();
  void EndCycle() { cycleDeadline_.reset(); }

  // StopSystemdUnit within what is left of the budget.
  ServiceStopOutcome Stop(const std::string& unitName);

 private:
  using Clock = std::chrono::steady_clock;
  Settings settings_;
  std::optional<Clock::time_point> cycleDeadline_;
  Clock::time_point quietUntil_{};
};

}  // namespace vivuve
