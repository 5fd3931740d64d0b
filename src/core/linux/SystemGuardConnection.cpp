// The tray program's side of the guard's bus object, with sd-bus driven by the caller's
// event loop. sd-bus sets a connection up asynchronously: sd_bus_start() only connects
// the socket, and the authentication and the Hello call proceed in sd_bus_process() as
// the bus answers; calls made before that are queued and sent once it has.
#include "SystemGuardConnection.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "SystemGuardBusContract.h"
#include "MonotonicClock.h"
#include "SdBusHandles.h"

namespace vivuve {

namespace {

constexpr const char* kDefaultSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";
// Messages handled by one Process(); more waiting makes TimeoutMs() 0.
constexpr int kProcessBudget = 64;

using BusPtr = SdBusPtr;
// Freeing a slot that is not floating cancels its call or match.
using SlotPtr = SdBusSlotPtr;
using MessagePtr = SdBusMessagePtr;

}  // namespace

struct SystemGuardConnection::State {
  explicit State(Handlers h) : handlers(std::move(h)) {}

  const std::string service = kGuardBusName;
  const std::string path = kGuardObjectPath;
  Handlers handlers;
  // The slots, declared after the bus, are freed before it.
  BusPtr bus;
  SlotPtr ownerMatch;
  SlotPtr refusedMatch;
  // The unique name that owns the guard's name, as far as this connection has seen: the
  // only sender whose Refused signals count.
  std::string guardOwner;
  SlotPtr pending;  // the hand-over's call in flight: SetUserBlacklist, then GetStatus
  Answered answered;
  bool listEmpty = false;
  // Slots whose calls were answered, freed once sd_bus_process() has returned rather
  // than inside their own callbacks.
  std::vector<SlotPtr> answeredSlots;
  bool moreQueued = false;

  void Finish(HandOverOutcome outcome) {
    Answered done = std::exchange(answered, nullptr);
    if (done) done(outcome);
  }

  void Retire() {
    if (pending) answeredSlots.push_back(std::move(pending));
  }

  MessagePtr NewCall(const char* member) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &raw, service.c_str(), path.c_str(),
                                       kGuardInterface, member) < 0) {
      return MessagePtr();
    }
    return MessagePtr(raw);
  }

  bool Call(MessagePtr call, sd_bus_message_handler_t onAnswer) {
    sd_bus_slot* slot = nullptr;
    // 0: sd-bus's default timeout; its error answer ends the hand-over like any other.
    if (!call || sd_bus_call_async(bus.get(), &slot, call.get(), onAnswer, this, 0) < 0) {
      return false;
    }
    pending.reset(slot);
    return true;
  }

  static int OnOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    auto& state = *static_cast<State*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0 || name == nullptr ||
        state.service != name) {
      return 0;
    }
    const bool owned = newOwner != nullptr && *newOwner != '\0';
    state.guardOwner = owned ? newOwner : "";
    const auto& handler = owned ? state.handlers.guardArrived : state.handlers.guardLeft;
    if (handler) handler();
    return 0;
  }

  static int OnListAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto& state = *static_cast<State*>(userdata);
    state.Retire();
    if (const char* from = sd_bus_message_get_sender(reply);
        from != nullptr && !sd_bus_message_is_method_error(reply, nullptr)) {
      state.guardOwner = from;
    }
    if (sd_bus_message_is_method_error(reply, nullptr) || state.listEmpty) {
      state.Finish(HandOverOutcome::kDeclined);
      return 0;
    }
    // Taken; whether it is refused before start is the guard's mode.
    if (!state.Call(state.NewCall(kGuardGetStatus), &State::OnStatusAnswer)) {
      state.Finish(HandOverOutcome::kTakenOnly);
    }
    return 0;
  }

  static int OnRefused(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    auto& state = *static_cast<State*>(userdata);
    const char* from = sd_bus_message_get_sender(signal);
    const char* to = sd_bus_message_get_destination(signal);
    const char* name = nullptr;
    const char* source = nullptr;
    // Anyone may send a signal of this name; only the guard's, meant for us, is heard.
    if (from == nullptr || state.guardOwner.empty() || state.guardOwner != from || to == nullptr ||
        *to != ':' || sd_bus_message_read(signal, "ss", &name, &source) < 0) {
      return 0;
    }
    if (state.handlers.refused) state.handlers.refused(name, source);
    return 0;
  }

  static int OnStatusAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto& state = *static_cast<State*>(userdata);
    state.Retire();
    const char* mode = nullptr;
    std::uint32_t systemEntries = 0;
    std::uint32_t userEntries = 0;
    const bool refusesBeforeStart =
        !sd_bus_message_is_method_error(reply, nullptr) &&
        sd_bus_message_read(reply, "suu", &mode, &systemEntries, &userEntries) >= 0 &&
        mode != nullptr && std::string_view(mode) == kGuardModePermissionEvents;
    state.Finish(refusesBeforeStart ? HandOverOutcome::kRefusedBeforeStart
                                    : HandOverOutcome::kTakenOnly);
    return 0;
  }
};

SystemGuardConnection::SystemGuardConnection(Handlers handlers)
    : state_(std::make_unique<State>(std::move(handlers))) {}

SystemGuardConnection::~SystemGuardConnection() {
  state_->pending.reset();
  state_->ownerMatch.reset();
  state_->refusedMatch.reset();
  state_->answeredSlots.clear();
  state_->bus.reset();
}

bool SystemGuardConnection::Open(const std::string& address) {
  State& s = *state_;
  s.pending.reset();
  s.ownerMatch.reset();
  s.refusedMatch.reset();
  s.guardOwner.clear();
  s.bus.reset();
  std::string where = address;
  if (where.empty()) {
    const char* fromEnvironment = secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    where = fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment
                                                                   : kDefaultSystemBusAddress;
  }
  {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) return false;
    s.bus.reset(raw);
  }
  // A bus client that takes no file descriptors: nothing it is sent can hold it up.
  if (sd_bus_set_address(s.bus.get(), where.c_str()) < 0 ||
      sd_bus_set_bus_client(s.bus.get(), 1) < 0 || sd_bus_set_trusted(s.bus.get(), 0) < 0 ||
      sd_bus_negotiate_fds(s.bus.get(), 0) < 0 || sd_bus_start(s.bus.get()) < 0) {
    s.bus.reset();
    return false;
  }
  // Asked before any call to the guard: the bus daemon handles our messages in order, so
  // a guard that comes after the first hand-over failed is always told of.
  const std::string rule =
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
      s.service + "'";
  sd_bus_slot* slot = nullptr;
  // Without a callback for its answer, a match the daemon refuses closes the connection.
  if (sd_bus_add_match_async(s.bus.get(), &slot, rule.c_str(), &State::OnOwnerChanged, nullptr,
                             &s) < 0) {
    s.bus.reset();
    return false;
  }
  s.ownerMatch.reset(slot);
  // The guard's Refused signals are addressed to this connection alone; the rule lets
  // sd-bus hand them to the callback.
  const std::string refusedRule = std::string("type='signal',path='") + kGuardObjectPath +
                                  "',interface='" + kGuardInterface + "',member='" +
                                  kGuardRefusedSignal + "'";
  slot = nullptr;
  if (sd_bus_add_match_async(s.bus.get(), &slot, refusedRule.c_str(), &State::OnRefused, nullptr,
                             &s) < 0) {
    s.bus.reset();
    return false;
  }
  s.refusedMatch.reset(slot);
  return true;
}

bool SystemGuardConnection::IsOpen() const {
  return state_->bus && sd_bus_is_open(state_->bus.get()) > 0;
}

int SystemGuardConnection::Descriptor() const {
  if (!state_->bus) return -1;
  const int fd = sd_bus_get_fd(state_->bus.get());
  return fd >= 0 ? fd : -1;
}

bool SystemGuardConnection::WantsToWrite() const {
  if (!state_->bus) return false;
  const int events = sd_bus_get_events(state_->bus.get());
  return events > 0 && (events & POLLOUT) != 0;
}

int SystemGuardConnection::TimeoutMs() const {
  if (!state_->bus) return -1;
  if (state_->moreQueued) return 0;
  std::uint64_t due = 0;
  if (sd_bus_get_timeout(state_->bus.get(), &due) < 0 || due == UINT64_MAX) return -1;
  const std::uint64_t now = MonotonicNowUsec();
  if (due <= now) return 0;
  const std::uint64_t ms = (due - now + 999) / 1000;
  return ms > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

void SystemGuardConnection::Process() {
  State& s = *state_;
  s.moreQueued = false;
  if (!s.bus) return;
  for (int handled = 0;; ++handled) {
    if (handled == kProcessBudget) {
      s.moreQueued = true;
      break;
    }
    // Negative once the connection is gone; its calls have then been answered with
    // errors, and IsOpen() is false.
    if (sd_bus_process(s.bus.get(), nullptr) <= 0) break;
  }
  s.answeredSlots.clear();
}

bool SystemGuardConnection::HandOver(const std::vector<std::string>& names, Answered answered) {
  State& s = *state_;
  s.pending.reset();  // a newer list: the older one's answer no longer matters
  s.answered = nullptr;
  if (!IsOpen()) return false;
  MessagePtr call = s.NewCall(kGuardSetUserBlacklist);
  std::vector<char*> strv;
  strv.reserve(names.size() + 1);
  for (const std::string& name : names) strv.push_back(const_cast<char*>(name.c_str()));
  strv.push_back(nullptr);
  // Appending checks each name: a D-Bus string is UTF-8 and holds no NUL.
  if (!call || sd_bus_message_append_strv(call.get(), strv.data()) < 0) return false;
  s.listEmpty = names.empty();
  if (!s.Call(std::move(call), &State::OnListAnswer)) return false;
  s.answered = std::move(answered);
  return true;
}

}  // namespace vivuve
