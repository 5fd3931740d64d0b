// Stopping a systemd service over the system D-Bus.
#pragma once

#include <chrono>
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

}  // namespace vivuve
