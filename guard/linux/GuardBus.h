// The system guard on the system bus. Each user may hand the guard a list of names that
// are then refused for that user's own execs, for as long as the connection that set the
// list stays on the bus; anyone may ask how the guard enforces.
//
//   bus name, object and interface: SystemGuardBusContract.h (from the project's id)
//     SetUserBlacklist(as names) -> ()
//         Replaces the list of the calling connection. The user is the one the bus
//         daemon gives for the caller, never an argument: a user only ever restricts
//         themselves. An empty list drops the connection's list. Bad names, too many
//         names, too many connections with lists: an error, nothing changed. A guard
//         that cannot refuse starts (no permission events) declines every list with
//         the error CannotRefuseStarts, so that the caller keeps watching itself.
//     GetStatus() -> (s mode, u systemEntries, u userEntries, as warnings)
//         mode: "permission-events" (execs are refused before they run), "connector"
//         (listed processes are ended as the process events connector reports them and
//         once a second) or "scan" (ended once a second only). systemEntries: the names
//         of the policy files; userEntries: the caller's own names (root: every user's,
//         each (user, name) once); warnings: what an administrator should know (the
//         policy folder missing, no permission events).
//     GetDetails() -> (a{sv} details)
//         What `vivuve-guard --status` prints: the mode, the policy id and files, the
//         counts of names, lists and events since start (keys in SystemGuardBusContract.h).
//     signal Refused(s name, s source)
//         Sent to each connection of the refused user that holds a list (the tray
//         program while it watches), as a message of its own addressed to it: another
//         user never learns what someone tried to start.
//     ListNames() -> (a(ss) entries)
//         The names in force with their sources: every list for root, the caller's own
//         user's names for anyone else.
//
// The guard takes no file descriptors from the bus: it does not ask for them, so the bus
// daemon refuses to pass it a message that carries one.
//
// Nothing here waits for the bus: the caller polls Descriptor() for Events() with
// TimeoutMs() and calls Process(), which handles a bounded number of messages, so that a
// user calling in a loop cannot hold up the guard's other work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GuardBusReplies.h"
#include "GuardPolicy.h"
#include "SystemGuardBusContract.h"

namespace vivuve {

// Why `name` cannot be in a user's list (empty, too long, a NUL, a CR or LF: no file name
// that "blacklist.lst" could hold; a '/', ".", "..", a blank at either end: no file is
// named so), or empty when it can.
std::string GuardUserNameProblem(const std::string& name);

class GuardBus {
 public:
  // The mode string of GetStatus, asked on every call.
  using EnforcementMode = std::function<std::string()>;

  // Called after a caller's list changed the policy, before the caller is answered:
  // what the change costs (the ignore marks) is paid before the caller can exec again.
  using ListChanged = std::function<void()>;

  // What GetStatus warns of, asked on every call.
  using Warnings = std::function<std::vector<std::string>()>;

  using Details = std::function<GuardDetails()>;

  GuardBus(GuardPolicy& policy, EnforcementMode mode, ListChanged listChanged = {},
           Warnings warnings = {}, Details details = {});
  ~GuardBus();
  GuardBus(const GuardBus&) = delete;
  GuardBus& operator=(const GuardBus&) = delete;

  // Connects to the bus at `address` (the system bus when empty), asks for the name and
  // for the notices of connections that leave. False when the connection could not
  // even be started (the reason is on stderr); it is tried again later, as after the
  // bus went away, when Process() is called past TimeoutMs().
  bool Open(const std::string& address);

  // The descriptor to poll (-1 while there is no connection), the poll events it
  // waits for, and the poll timeout in milliseconds (-1: none; 0: more is queued).
  int Descriptor() const;
  short Events() const;
  int TimeoutMs() const;

  // Handles at most `budget` messages. A connection that was lost drops every user's
  // list (their connections are gone with it) and is opened again a while later.
  void Process(int budget);

  // Tells the connections of `uid` that hold a list that a start of `name` was refused
  // (`source`: kGuardRefusedBy...). A name that is not UTF-8 cannot travel and is not
  // told.
  void TellRefused(std::uint32_t uid, const std::string& name, const char* source);

  // True once the name is owned and the notices of leaving connections are asked for.
  bool Ready() const;
  // Connections that hold a list.
  std::size_t ListConnections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vivuve
