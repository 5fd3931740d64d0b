// Asking systemd over the system bus to stop a unit.
#include "SystemdServiceStop.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "MonotonicClock.h"
#include "SdBusHandles.h"
#include "UniqueResource.h"

namespace vivuve {

namespace {

constexpr const char* kDefaultSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";

// Nothing is left to send once a call has been answered or has timed out: the
// connection closes without a flush.
using BusPtr = SdBusPtr;
using MessagePtr = SdBusMessagePtr;
using BusError = SdBusError;

// substr clamps to the text's length, so a prefix longer than the text compares unequal instead of
// throwing.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// NoSuchUnit is also under the org.freedesktop.systemd1. prefix, so it is tested before the
// general systemd1 check at the end, which would otherwise read it as kRefusedByUnit.
ServiceStopOutcome OutcomeOfFailedCall(int result, std::string_view errorName) {
  if (errorName == "org.freedesktop.systemd1.NoSuchUnit") return ServiceStopOutcome::kNoSuchUnit;
  if (errorName == "org.freedesktop.DBus.Error.AccessDenied" ||
      errorName == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired" ||
      errorName == "org.freedesktop.DBus.Error.AuthFailed" ||
      StartsWith(errorName, "org.freedesktop.PolicyKit1.Error.")) {
    return ServiceStopOutcome::kAccessDenied;
  }
  // A timed-out call can show up as a negative errno with no error name, or as one of the bus's
  // timeout error names, so both are checked.
  if (result == -ETIMEDOUT || errorName == "org.freedesktop.DBus.Error.NoReply" ||
      errorName == "org.freedesktop.DBus.Error.Timeout" ||
      errorName == "org.freedesktop.DBus.Error.TimedOut") {
    return ServiceStopOutcome::kNoAnswer;
  }
  // The bus went away during the call.
  if (result == -ECONNRESET || result == -ENOTCONN || result == -EPIPE ||
      errorName == "org.freedesktop.DBus.Error.Disconnected") {
    return ServiceStopOutcome::kNoBus;
  }
  if (StartsWith(errorName, "org.freedesktop.systemd1.")) {
    return ServiceStopOutcome::kRefusedByUnit;  // masked, only by dependency, ...
  }
  return ServiceStopOutcome::kOtherError;
}

// Waits until the connection has authenticated and received the answer to its Hello.
// Nothing when it is ready; the outcome when it failed or the deadline passed first.
std::optional<ServiceStopOutcome> WaitUntilReady(sd_bus* bus, std::uint64_t deadlineUsec) {
  // The set-up is driven by hand: process while sd-bus reports work done, otherwise wait on the
  // socket for no longer than is left before the deadline.
  for (;;) {
    int r = sd_bus_is_ready(bus);
    if (r > 0) return std::nullopt;
    if (r < 0 || sd_bus_is_open(bus) <= 0) return ServiceStopOutcome::kNoBus;
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return ServiceStopOutcome::kNoBus;
    const std::uint64_t now = MonotonicNowUsec();
    // The deadline is checked only after a process step, so a connection that became ready within
    // it is still reported as ready on the next pass.
    if (now >= deadlineUsec) return ServiceStopOutcome::kNoAnswer;
    if (r > 0) continue;  // more may be ready to process without waiting
    r = sd_bus_wait(bus, deadlineUsec - now);
    // -EINTR only means a signal cut the wait short; the loop then checks readiness and the
    // deadline again.
    if (r < 0 && r != -EINTR) return ServiceStopOutcome::kNoBus;
  }
}

}  // namespace

ServiceStopOutcome StopSystemdUnit(const std::string& unitName, std::chrono::milliseconds timeout) {
  // A zero or negative timeout becomes 1 µs, since 0 would mean sd-bus's own default method-call
  // timeout; for example, 1000 ms becomes 1,000,000 µs.
  const std::uint64_t timeoutUsec =
      timeout.count() > 0 ? static_cast<std::uint64_t>(timeout.count()) * 1000u : 1u;
  const std::uint64_t deadlineUsec = MonotonicNowUsec() + timeoutUsec;

  const char* address = secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') address = kDefaultSystemBusAddress;

  BusPtr bus;
  {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return ServiceStopOutcome::kOtherError;
    bus.reset(raw);
  }
  if (sd_bus_set_address(bus.get(), address) < 0) return ServiceStopOutcome::kNoBus;
  // Interactive authorisation is refused on the bus here and again on the message below, so polkit
  // answers with an error instead of prompting.
  if (sd_bus_set_bus_client(bus.get(), 1) < 0 || sd_bus_set_trusted(bus.get(), 0) < 0 ||
      sd_bus_set_allow_interactive_authorization(bus.get(), 0) < 0 ||
      sd_bus_set_method_call_timeout(bus.get(), timeoutUsec) < 0) {
    return ServiceStopOutcome::kOtherError;
  }
  if (sd_bus_start(bus.get()) < 0) return ServiceStopOutcome::kNoBus;

  // sd_bus_call() would wait for the connection set-up without a bound of its own.
  if (const auto failed = WaitUntilReady(bus.get(), deadlineUsec)) return *failed;

  MessagePtr call;
  {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &raw, "org.freedesktop.systemd1",
                                       "/org/freedesktop/systemd1",
                                       "org.freedesktop.systemd1.Manager", "StopUnit") < 0) {
      return ServiceStopOutcome::kOtherError;
    }
    call.reset(raw);
  }
  // Mode "replace" lets the stop job replace a conflicting job already queued for the unit.
  if (sd_bus_message_append(call.get(), "ss", unitName.c_str(), "replace") < 0 ||
      sd_bus_message_set_allow_interactive_authorization(call.get(), 0) < 0) {
    return ServiceStopOutcome::kOtherError;
  }

  // The call gets only what is left of the one budget: with 1000 ms and 300 ms spent on set-up, it
  // waits at most 700,000 µs.
  const std::uint64_t now = MonotonicNowUsec();
  if (now >= deadlineUsec) return ServiceStopOutcome::kNoAnswer;
  BusError error;
  MessagePtr reply;
  {
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call(bus.get(), call.get(), deadlineUsec - now, error.get(), &raw);
    // The reply is owned before r is checked, so it is freed on every path.
    reply.reset(raw);
    if (r < 0) return OutcomeOfFailedCall(r, error.name());
  }

  const char* jobPath = nullptr;
  // Success needs the object path of the queued job in the reply; only its presence is checked.
  if (sd_bus_message_read(reply.get(), "o", &jobPath) < 0 || jobPath == nullptr) {
    return ServiceStopOutcome::kOtherError;
  }
  return ServiceStopOutcome::kStopRequested;
}

// kRefusedByUnit counts because systemd received the request and answered about that very unit.
bool StopRequestWasSent(ServiceStopOutcome outcome) {
  return outcome == ServiceStopOutcome::kStopRequested ||
         outcome == ServiceStopOutcome::kRefusedByUnit;
}

void PacedServiceStopper::BeginCycle() {
  cycleDeadline_ = Clock::now() + settings_.cycleBudget;
}

ServiceStopOutcome PacedServiceStopper::Stop(const std::string& unitName) {
  const Clock::time_point now = Clock::now();
  // During the quiet period every request ends at once with kNoAnswer, without touching the bus.
  if (now < quietUntil_) return ServiceStopOutcome::kNoAnswer;
  std::chrono::milliseconds timeout = settings_.callTimeout;
  if (cycleDeadline_) {
    // duration_cast truncates, so less than 1 ms left counts as spent. With a 200 ms budget and
    // 150 ms used, the timeout is min(1000, 50) = 50 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*cycleDeadline_ - now);
    if (left.count() <= 0) return ServiceStopOutcome::kNoAnswer;  // the budget is spent
    timeout = std::min(timeout, left);
  }
  const ServiceStopOutcome outcome = StopSystemdUnit(unitName, timeout);
  // The quiet period is counted from when the call ended, not from when it began.
  if (outcome == ServiceStopOutcome::kNoAnswer)
    quietUntil_ = Clock::now() + settings_.quietAfterNoAnswer;
  return outcome;
}

}  // namespace vivuve
