// The tray program's connection to the system guard over the system bus, with sd-bus.
//
// Nothing here ever waits for the bus: the connection is set up (authentication, Hello)
// and every call answered while the caller's event loop watches Descriptor() (for
// reading, and for writing while WantsToWrite()) and TimeoutMs(), and then calls
// Process(), which runs the handlers and the answers.
// A system bus that accepts connections and never answers costs nothing but a socket.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vivuve {

class SystemGuardConnection {
 public:
  struct Handlers {
    std::function<void()> guardArrived;  // the guard's name got an owner
    std::function<void()> guardLeft;     // ... and lost it
    // The guard refused a start of this user's: the file's name, and why (one of the
    // kGuardRefusedBy... sources of SystemGuardBusContract.h). Only the guard's own signals,
    // addressed to this connection, reach it.
    std::function<void(const std::string& name, const std::string& source)> refused;
  };

  // What the guard made of a list handed over.
  //   kDeclined: an error, or no guard on the bus; an empty list is never held either.
  //   kTakenOnly: the guard took the list but cannot refuse an exec before it runs
  //     (GetStatus's mode is other than "permission-events").
  //   kRefusedBeforeStart: the guard took it and refuses those programs at exec.
  enum class HandOverOutcome { kDeclined, kTakenOnly, kRefusedBeforeStart };
  using Answered = std::function<void(HandOverOutcome)>;

  // Calls the guard of SystemGuardBusContract.h.
  explicit SystemGuardConnection(Handlers handlers);
  ~SystemGuardConnection();
  SystemGuardConnection(const SystemGuardConnection&) = delete;
  SystemGuardConnection& operator=(const SystemGuardConnection&) = delete;

  // Starts connecting to `address` (DBUS_SYSTEM_BUS_ADDRESS or the system bus when
  // empty) and asks for the notices of the guard's arrival and departure. False when
  // even the start failed (no socket there): there is no bus to talk to.
  bool Open(const std::string& address = {});

  // False once the connection is gone (closed by the bus, refused, timed out): the
  // handlers and answers are then over, and a new connection must be made.
  bool IsOpen() const;

  // The descriptor to watch (-1 without a connection), whether it is to be watched for
  // writing too, and when Process() is due regardless, in milliseconds (-1: never; 0:
  // at once). Asked again after each Process() and HandOver().
  int Descriptor() const;
  bool WantsToWrite() const;
  int TimeoutMs() const;

  // Handles what the bus sent and what is due; calls the handlers and answers.
  void Process();

  // Hands `names` to the guard (an empty list drops the one it holds); `answered` is
  // called once from Process() with what the guard made of it, unless a newer hand-over
  // comes first. False, and no answer, when the call could not even be made (a name
  // that is not UTF-8, no connection).
  bool HandOver(const std::vector<std::string>& names, Answered answered);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vivuve
