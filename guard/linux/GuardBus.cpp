// The system guard's object on the bus, with sd-bus. Every exchange with the bus daemon
// is asynchronous: the caller's user is asked of the daemon (GetConnectionUnixUser) and
// the call answered when the answer comes, and the daemon's notices of connections that
// left drop their lists. The daemon handles our messages in the order we send them, so a
// caller that leaves before its user is known is never given a list that outlives it.
#include "GuardBus.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "GuardListHolders.h"
#include "MonotonicClock.h"
#include "SdBusHandles.h"

namespace vivuve {

namespace {

// The system bus socket, used when Open is given an empty address.
constexpr const char* kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";
// The bus daemon's name, object interface and expected sender: OnCallerUser accepts a user only
// from a reply whose sender is exactly this name.
constexpr const char* kDaemonName = "org.freedesktop.DBus";
// The wait after a failed open or a lost connection before Process opens again; the 5 s in the
// messages of Lose and Failed is this value.
constexpr std::uint64_t kReopenDelayUsec = 5'000'000;
// Bounds the wait for the bus daemon's answers (the caller's user, the name, the match).
constexpr std::uint64_t kDaemonCallTimeoutUsec = 10'000'000;

using BusPtr = SdBusPtr;
using SlotPtr = SdBusSlotPtr;
using MessagePtr = SdBusMessagePtr;

// Rounds up to whole milliseconds so a poll does not wake just before the deadline and spin: 1500
// µs ahead gives (1500 + 999) / 1000 = 2 ms. A deadline already past gives 0, and a gap too large
// for an int gives INT_MAX.
int MillisecondsUntil(std::uint64_t whenUsec) {
  const std::uint64_t now = MonotonicNowUsec();
  if (whenUsec <= now) return 0;
  const std::uint64_t ms = (whenUsec - now + 999) / 1000;
  return ms > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// An empty method return; the result of the send is not looked at.
void Reply(sd_bus_message* call) {
  sd_bus_reply_method_return(call, "");
}

// The text goes through "%s", so a '%' in a caller's text is printed as is and not read as a
// format directive.
void ReplyError(sd_bus_message* call, const char* name, const std::string& text) {
  sd_bus_reply_method_errorf(call, name, "%s", text.c_str());
}

}  // namespace

// The checks run in order and the first that fails is reported, so a name that is both too long
// and holds a '/' is reported as too long. The remaining rules are left to
// NameThatNeverMatchesProblem, whose answer is returned as is; empty means the name may be listed.
std::string GuardUserNameProblem(const std::string& name) {
  if (name.empty()) return "an empty name";
  if (name.size() > kGuardMaxNameBytes) {
    return "a name longer than " + std::to_string(kGuardMaxNameBytes) + " bytes";
  }
  if (name.find('/') != std::string::npos) return "a name with a '/'";
  if (name.find('\0') != std::string::npos) return "a name with a NUL byte";
  if (name.find_first_of("\r\n") != std::string::npos) return "a name with a line break";
  return NameThatNeverMatchesProblem(name);
}

// GuardBus holds this through a unique_ptr, so the address given to sd-bus as userdata for the
// object, the match and the name request stays fixed while their slots live.
struct GuardBus::State {
  // What a queued call does once its user is known; Handle switches on it.
  enum class CallKind { SetList, Status, Details, Names };

  // The calls of a connection whose user is not known yet, answered in their order once
  // the bus daemon has said who it is.
  struct Pending {
    // One waiting call: a reference to the message, so it can be answered after the handler
    // returned, and for SetList the names already checked.
    struct Call {
      MessagePtr message;
      CallKind kind = CallKind::Status;
      std::vector<std::string> names;
    };
    // OnCallerUser's userdata is the Pending, not the State, so it needs this pointer to reach the
    // state.
    State* state = nullptr;
    std::string sender;
    std::vector<Call> calls;
    // The slot of the GetConnectionUnixUser call; it is dropped with the Pending (by Forget or
    // Close), which also cancels that call's reply callback.
    SlotPtr lookup;
  };

  State(GuardPolicy& p, EnforcementMode m, ListChanged changed, Warnings w, Details d)
      : lists(kGuardMaxListConnections, kGuardMaxListConnectionsPerUser),
        policy(p),
        mode(std::move(m)),
        listChanged(std::move(changed)),
        warnings(std::move(w)),
        details(std::move(d)) {}
  ~State() { Close(); }

  // Which connection holds a list and for which user. Its limits are kGuardMaxListConnections in
  // all and kGuardMaxListConnectionsPerUser for each user.
  GuardListHolders lists;
  GuardPolicy& policy;
  EnforcementMode mode;
  ListChanged listChanged;
  Warnings warnings;
  Details details;
  std::string address;
  BusPtr bus;
  SlotPtr object;
  SlotPtr match;
  SlotPtr nameRequest;
  bool nameOwned = false;
  bool matchReady = false;
  bool more = false;               // Process() stopped with messages left
  std::string lostBecause;         // set in a callback: close once sd_bus_process returns
  std::string lastProblem;         // said once, until another is met
  std::uint64_t reopenAtUsec = 0;  // while there is no connection
  // Connections whose user is being asked of the daemon, by unique name. Each has one lookup; its
  // later calls queue in the same Pending.
  std::map<std::string, std::unique_ptr<Pending>> pending;  // by connection

  // The 5 s retries repeat the same failure, which is printed only the first time. OnNameRequested
  // clears lastProblem on success, so a later failure is printed again.
  void Say(const std::string& problem) {
    if (problem == lastProblem) return;
    lastProblem = problem;
    std::fprintf(stderr, "vivuve-guard: %s\n", problem.c_str());
    std::fflush(stderr);
  }

  // Ends the connection; every list goes with it, since the connections that set them
  // can no longer be told apart from new ones.
  void Close() {
    // Pending lookups and then the other slots are released before bus.reset(), while the
    // connection they belong to is still held.
    pending.clear();
    // Each list is withdrawn from the policy, not only forgotten here, so no user's names outlive
    // the connection that set them.
    for (const auto& [sender, uid] : lists.All()) policy.DropSource(sender);
    lists.Clear();
    nameRequest.reset();
    match.reset();
    object.reset();
    bus.reset();
    nameOwned = false;
    matchReady = false;
    more = false;
  }

  // Runs only from Process, after sd_bus_process has returned. Callbacks set lostBecause instead
  // of calling this, because Close frees the bus and slots they run under.
  void Lose(const std::string& why) {
    Close();
    reopenAtUsec = MonotonicNowUsec() + kReopenDelayUsec;
    Say("bus: " + why + "; the users' lists were dropped, connecting again in 5 s");
  }

  // Also the retry path, since Process calls it once reopenAtUsec has passed. The deadline is set
  // before any step, so each early return through Failed leaves the next try 5 s away.
  bool Open() {
    Close();
    reopenAtUsec = MonotonicNowUsec() + kReopenDelayUsec;
    sd_bus* raw = nullptr;
    int r = sd_bus_new(&raw);
    if (r < 0) return Failed("cannot create a bus connection", r);
    bus.reset(raw);
    const char* at = address.empty() ? kSystemBusAddress : address.c_str();
    // The chain stops at the first call that fails, and r keeps that call's negative errno for
    // Failed.
    if ((r = sd_bus_set_address(bus.get(), at)) < 0 ||
        (r = sd_bus_set_bus_client(bus.get(), 1)) < 0 ||
        (r = sd_bus_set_trusted(bus.get(), 0)) < 0 ||
        // No file descriptors: the bus daemon then refuses to pass on a message that
        // carries one, and no caller can make the guard close a file of theirs.
        (r = sd_bus_negotiate_fds(bus.get(), 0)) < 0 ||
        (r = sd_bus_set_description(bus.get(), "vivuve-guard")) < 0 ||
        (r = sd_bus_set_method_call_timeout(bus.get(), kDaemonCallTimeoutUsec)) < 0) {
      return Failed("cannot set up the bus connection", r);
    }
    if ((r = sd_bus_start(bus.get())) < 0) return Failed(std::string("cannot connect to ") + at, r);

    sd_bus_slot* slot = nullptr;
    // `this` is the userdata of every method in kVtable, which is how the static handlers reach
    // the state.
    if ((r = sd_bus_add_object_vtable(bus.get(), &slot, kGuardObjectPath, kGuardInterface, kVtable,
                                      this)) < 0) {
      return Failed("cannot add the guard's object", r);
    }
    object.reset(slot);
    // Asked for before the name: no call can reach the guard before the daemon reports
    // the connections that leave.
    if ((r = sd_bus_match_signal_async(bus.get(), &slot, kDaemonName, "/org/freedesktop/DBus",
                                       kDaemonName, "NameOwnerChanged", &OnNameOwnerChanged,
                                       &OnMatchInstalled, this)) < 0) {
      return Failed("cannot ask for the notices of leaving connections", r);
    }
    // `slot` is reused for each request, so each slot is moved into its holder before the next
    // call overwrites it.
    match.reset(slot);
    // Flags 0, with no replacing: when another process holds the name, the reply is not 1 and
    // OnNameRequested gives up the connection.
    if ((r = sd_bus_request_name_async(bus.get(), &slot, kGuardBusName, 0, &OnNameRequested,
                                       this)) < 0) {
      return Failed(std::string("cannot ask for the name ") + kGuardBusName, r);
    }
    nameRequest.reset(slot);
    // True only means the requests went out; Ready() turns true once both replies have been
    // accepted in their callbacks.
    return true;
  }

  // Returns false so Open can end with `return Failed(...)`. r is negative as sd-bus returns it,
  // hence -r for strerror. Close leaves the reopenAtUsec that Open set just before.
  bool Failed(const std::string& what, int r) {
    Close();
    Say("bus: " + what + ": " + std::strerror(-r) + "; trying again in 5 s");
    return false;
  }

  // TellRefused sends nothing until this is true.
  bool Ready() const { return bus.valid() && nameOwned && matchReady; }

  // A callback that was not given yields an empty mode, no warnings (below) and default details
  // (Handle).
  std::string ModeText() const { return mode ? mode() : std::string(); }
  std::vector<std::string> WarningTexts() const {
    return warnings ? warnings() : std::vector<std::string>();
  }

  // Gives `sender` (of the user `uid`) the list `names` and answers `call`.
  void Apply(sd_bus_message* call, const std::string& sender, std::uint32_t uid,
             std::vector<std::string> names) {
    // Only a non-empty list is checked against the limits. An empty one only frees room, so it is
    // never refused.
    if (!names.empty() && !lists.MayHold(sender, uid)) {
      ReplyError(call, SD_BUS_ERROR_LIMITS_EXCEEDED,
                 "too many connections hold lists; end another one of yours first");
      return;
    }
    if (names.empty()) {
      policy.DropSource(sender);
      lists.Release(sender);
    } else {
      // The list is recorded under both the user and the connection, so DropSource(sender) later
      // removes exactly this connection's names.
      policy.SetUserNames(uid, sender, std::move(names));
      lists.Hold(sender, uid);
    }
    if (listChanged) listChanged();
    Reply(call);
  }

  // Runs when the daemon reports the connection gone. A lookup still in flight is cancelled and
  // its queued calls go unanswered, since the caller has left; a held list leaves the policy.
  void Forget(const std::string& sender) {
    pending.erase(sender);
    if (lists.Release(sender)) policy.DropSource(sender);
  }

  // The whole array is read and checked before anything changes, so a bad name anywhere leaves the
  // caller's list as it was. Errors count from 1: two good names and then a bad one report "name
  // 3".
  static int OnSetUserBlacklist(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    State& state = *static_cast<State*>(userdata);
    std::vector<std::string> names;
    int r = sd_bus_message_enter_container(call, SD_BUS_TYPE_ARRAY, "s");
    if (r < 0) return r;
    for (;;) {
      const char* text = nullptr;
      r = sd_bus_message_read_basic(call, SD_BUS_TYPE_STRING, &text);
      if (r < 0) return r;
      if (r == 0) break;
      // Checked before the push, so at most kGuardMaxUserNames names are accepted and one more is
      // an error.
      if (names.size() == kGuardMaxUserNames) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "more than %zu names",
                                 kGuardMaxUserNames);
      }
      std::string name = text;
      const std::string problem = GuardUserNameProblem(name);
      if (!problem.empty()) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "name %zu: %s", names.size() + 1,
                                 problem.c_str());
      }
      names.push_back(std::move(name));
    }
    if ((r = sd_bus_message_exit_container(call)) < 0) return r;
    // A list this guard would only hold, not refuse before start: the caller had better
    // keep ending its listed programs itself.
    if (!names.empty() && state.mode && state.mode() != kGuardModePermissionEvents) {
      return sd_bus_error_set(error, kGuardErrorCannotRefuseStarts,
                              "this guard cannot refuse programs before they start here (no exec "
                              "permission events); keep watching yourself");
    }
    return state.Dispatch(call, CallKind::SetList, std::move(names), error);
  }

  static int OnGetStatus(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    return static_cast<State*>(userdata)->Dispatch(call, CallKind::Status, {}, error);
  }
  static int OnGetDetails(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    return static_cast<State*>(userdata)->Dispatch(call, CallKind::Details, {}, error);
  }
  static int OnListNames(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    return static_cast<State*>(userdata)->Dispatch(call, CallKind::Names, {}, error);
  }

  // Answers `call` once its caller's user is known: at once for a connection that holds
  // a list, else after the bus daemon said (the connection's earlier calls first).
  int Dispatch(sd_bus_message* call, CallKind kind, std::vector<std::string> names,
               sd_bus_error* error) {
    // Only unique names (starting with ':') are accepted. The lookup and the departure notices
    // work by unique name, and a call without one has no user to find.
    const char* senderText = sd_bus_message_get_sender(call);
    if (senderText == nullptr || *senderText != ':') {
      return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "the caller is not known");
    }
    const std::string sender = senderText;
    // While a lookup is in flight, every later call of the connection queues behind it, so the
    // calls are answered in the order they were sent.
    if (const auto waiting = pending.find(sender); waiting != pending.end()) {
      // Bounds what one connection can queue before the daemon answers.
      if (waiting->second->calls.size() >= kGuardMaxWaitingCallsPerConnection) {
        return sd_bus_error_set(error, SD_BUS_ERROR_LIMITS_EXCEEDED,
                                "too many calls wait for the answer to the earlier ones");
      }
      // sd_bus_message_ref keeps the call alive after the handler returns, so it can be answered
      // from OnCallerUser.
      waiting->second->calls.push_back(
          {MessagePtr(sd_bus_message_ref(call)), kind, std::move(names)});
      // Returning 1 without a reply tells sd-bus the call is handled; it is answered later.
      return 1;
    }
    // A connection that holds a list has its user recorded, so its calls need no lookup.
    if (const auto holder = lists.UserOf(sender)) {
      Handle(call, sender, *holder, kind, std::move(names));
      return 1;
    }
    // Dropping a list that was never held succeeds at once without asking the daemon.
    if (kind == CallKind::SetList && names.empty()) {  // no list to drop
      Reply(call);
      return 1;
    }
    // Pending lookups count with the held lists, so connections that are still waiting cannot get
    // past the limits.
    if (lists.Full(pending.size())) {
      return sd_bus_error_set(error, SD_BUS_ERROR_LIMITS_EXCEEDED,
                              "too many connections hold lists or wait for an answer");
    }
    auto p = std::make_unique<Pending>();
    p->state = this;
    p->sender = sender;
    p->calls.push_back({MessagePtr(sd_bus_message_ref(call)), kind, std::move(names)});
    sd_bus_slot* slot = nullptr;
    // The userdata is the Pending itself; its heap address does not change when the unique_ptr
    // moves into the map below.
    const int r = sd_bus_call_method_async(bus.get(), &slot, kDaemonName, "/org/freedesktop/DBus",
                                           kDaemonName, "GetConnectionUnixUser", &OnCallerUser,
                                           p.get(), "s", sender.c_str());
    // On failure p is freed here together with its reference to the call, and the negative r goes
    // back to sd-bus as the answer to the call.
    if (r < 0) return r;
    p->lookup.reset(slot);
    pending.emplace(sender, std::move(p));
    return 1;
  }

  void Handle(sd_bus_message* call, const std::string& sender, std::uint32_t uid, CallKind kind,
              std::vector<std::string> names) {
    switch (kind) {
      case CallKind::SetList:
        Apply(call, sender, uid, std::move(names));
        return;
      case CallKind::Status:
        ReplyGuardStatus(call, policy, uid, ModeText(), WarningTexts());
        return;
      case CallKind::Details:
        ReplyGuardDetails(call, policy, uid, ModeText(), details ? details() : GuardDetails{},
                          WarningTexts());
        return;
      case CallKind::Names:
        ReplyGuardNames(call, policy, uid);
        return;
    }
  }

  // The entry is taken out of the map before any answer. From then on the connection's calls
  // either start a new lookup or, once Apply has made it hold a list, are answered at once. An
  // empty node means the entry is already gone, and nothing is answered.
  static int OnCallerUser(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* p = static_cast<Pending*>(userdata);
    State& state = *p->state;
    auto node = state.pending.extract(p->sender);
    if (node.empty()) return 0;
    std::unique_ptr<Pending> owned = std::move(node.mapped());
    std::uint32_t uid = 0;
    const char* from = sd_bus_message_get_sender(reply);
    // The uid is used only from a successful reply that was really sent by the daemon.
    const bool known = !sd_bus_message_is_method_error(reply, nullptr) && from != nullptr &&
                       std::strcmp(from, kDaemonName) == 0 &&
                       sd_bus_message_read(reply, "u", &uid) >= 0;
    // The queued calls are answered in the order they arrived; a SetList among them can make the
    // later ones see the new list.
    for (Pending::Call& call : owned->calls) {
      if (!known) {
        // The caller left meanwhile, or the daemon could not say who it is.
        ReplyError(call.message.get(), SD_BUS_ERROR_FAILED, "the caller's user is not known");
      } else {
        state.Handle(call.message.get(), owned->sender, uid, call.kind, std::move(call.names));
      }
    }
    return 0;
  }

  // The signal carries (name, old owner, new owner). Well-known names such as the guard's own are
  // passed over by the ':' test.
  static int OnNameOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    State& state = *static_cast<State*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    // A unique name that lost its owner: that connection has left the bus.
    if (name[0] == ':' && newOwner[0] == '\0') state.Forget(name);
    return 0;
  }

  // Without these notices the guard cannot learn when a list holder leaves, so a refusal gives up
  // the connection through lostBecause.
  static int OnMatchInstalled(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    State& state = *static_cast<State*>(userdata);
    if (sd_bus_message_is_method_error(reply, nullptr)) {
      const sd_bus_error* e = sd_bus_message_get_error(reply);
      state.lostBecause = std::string("the notices of leaving connections were refused: ") +
                          (e != nullptr && e->message != nullptr ? e->message : "");
      return 0;
    }
    state.matchReady = true;
    return 0;
  }

  static int OnNameRequested(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    State& state = *static_cast<State*>(userdata);
    std::uint32_t result = 0;
    if (sd_bus_message_is_method_error(reply, nullptr)) {
      const sd_bus_error* e = sd_bus_message_get_error(reply);
      state.lostBecause = std::string("cannot own the name ") + kGuardBusName + ": " +
                          (e != nullptr && e->message != nullptr ? e->message : "");
      return 0;
    }
    // 1: the primary owner; anything else (another process has it) leaves us without.
    if (sd_bus_message_read(reply, "u", &result) < 0 || result != 1) {
      state.lostBecause = std::string("the name ") + kGuardBusName + " is owned by another process";
      return 0;
    }
    // Clearing lastProblem means the next failure is printed even if it repeats the one before
    // this success.
    state.nameOwned = true;
    state.lastProblem.clear();
    std::printf("vivuve-guard: bus name %s owned\n", kGuardBusName);
    std::fflush(stdout);
    return 0;
  }

  static const sd_bus_vtable kVtable[];
};

// SD_BUS_VTABLE_UNPRIVILEGED on the table and on each method lets any user call them. The handlers
// tell users apart by the uid the daemon reports. Refused is declared here and sent by
// TellRefused.
const sd_bus_vtable GuardBus::State::kVtable[] = {
    SD_BUS_VTABLE_START(SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("SetUserBlacklist", SD_BUS_ARGS("as", names), SD_BUS_NO_RESULT,
                            &GuardBus::State::OnSetUserBlacklist, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS(
        "GetStatus", SD_BUS_NO_ARGS,
        SD_BUS_RESULT("s", mode, "u", systemEntries, "u", userEntries, "as", warnings),
        &GuardBus::State::OnGetStatus, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL_WITH_ARGS(kGuardRefusedSignal, SD_BUS_ARGS("s", name, "s", source), 0),
    SD_BUS_METHOD_WITH_ARGS(kGuardGetDetails, SD_BUS_NO_ARGS, SD_BUS_RESULT("a{sv}", details),
                            &GuardBus::State::OnGetDetails, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS(kGuardListNames, SD_BUS_NO_ARGS, SD_BUS_RESULT("a(ss)", entries),
                            &GuardBus::State::OnListNames, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

GuardBus::GuardBus(GuardPolicy& policy, EnforcementMode mode, ListChanged listChanged,
                   Warnings warnings, Details details)
    : state_(std::make_unique<State>(policy, std::move(mode), std::move(listChanged),
                                     std::move(warnings), std::move(details))) {}

GuardBus::~GuardBus() = default;

// The address is kept, so every reopen from Process connects to the same bus.
bool GuardBus::Open(const std::string& address) {
  state_->address = address;
  return state_->Open();
}

int GuardBus::Descriptor() const {
  return state_->bus.valid() ? sd_bus_get_fd(state_->bus.get()) : -1;
}

// A negative result from sd_bus_get_events is reported as 0: no events to poll for.
short GuardBus::Events() const {
  if (!state_->bus.valid()) return 0;
  const int events = sd_bus_get_events(state_->bus.get());
  return events > 0 ? static_cast<short>(events) : 0;
}

// With no bus, this is the time left until the retry. When `more` is set or the bus has closed, it
// is 0 so Process runs at once. Otherwise it is sd-bus's own next deadline, and -1 when there is
// none (UINT64_MAX).
int GuardBus::TimeoutMs() const {
  if (!state_->bus.valid()) return MillisecondsUntil(state_->reopenAtUsec);
  if (state_->more || sd_bus_is_open(state_->bus.get()) <= 0) return 0;
  std::uint64_t whenUsec = 0;
  if (sd_bus_get_timeout(state_->bus.get(), &whenUsec) <= 0 || whenUsec == UINT64_MAX) return -1;
  return MillisecondsUntil(whenUsec);
}

// With no bus, this only retries once the delay has passed. Otherwise it runs at most `budget`
// rounds of sd_bus_process and stops early when it returns 0 (nothing left). With budget 8 and 20
// messages queued, 8 rounds run, `more` is set, and the next poll returns at once.
void GuardBus::Process(int budget) {
  State& state = *state_;
  if (!state.bus.valid()) {
    if (MonotonicNowUsec() >= state.reopenAtUsec) state.Open();
    return;
  }
  state.more = false;
  for (int handled = 0; handled < budget; ++handled) {
    const int r = sd_bus_process(state.bus.get(), nullptr);
    // This is checked before r, because a callback that asked for the close takes precedence; the
    // connection is closed here, outside any callback.
    if (!state.lostBecause.empty()) {
      state.Lose(std::exchange(state.lostBecause, std::string()));
      return;
    }
    if (r < 0 || sd_bus_is_open(state.bus.get()) <= 0) {
      state.Lose(std::string("the connection to the bus was lost: ") +
                 std::strerror(r < 0 ? -r : ENOTCONN));
      return;
    }
    if (r == 0) return;
  }
  state.more = true;
}

void GuardBus::TellRefused(std::uint32_t uid, const std::string& name, const char* source) {
  State& state = *state_;
  if (!state.Ready() || uid == 0) return;
  // One signal per list-holding connection of that user, each addressed to that connection. A
  // failure to build one ends the loop for the rest.
  for (const auto& [connection, owner] : state.lists.All()) {
    if (owner != uid) continue;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_signal(state.bus.get(), &raw, kGuardObjectPath, kGuardInterface,
                                  kGuardRefusedSignal) < 0) {
      return;
    }
    MessagePtr signal(raw);
    if (sd_bus_message_set_destination(signal.get(), connection.c_str()) < 0 ||
        sd_bus_message_append(signal.get(), "ss", name.c_str(), source) < 0) {
      return;  // a name that is not UTF-8 (or no memory): the journal still has it
    }
    // The result is not checked; a signal that cannot be sent is not retried.
    sd_bus_send(state.bus.get(), signal.get(), nullptr);
  }
}

bool GuardBus::Ready() const {
  return state_->Ready();
}

std::size_t GuardBus::ListConnections() const {
  return state_->lists.size();
}

}  // namespace vivuve
