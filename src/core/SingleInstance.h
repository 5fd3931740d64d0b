// The single-instance guard: a per-user named object that the running instance holds
// until it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vivuve {

// True when another instance already holds the guard `name`.
bool IsAnotherInstanceRunning(const std::string& name);

// Takes the guard `name` for the rest of the process's life. The result is not looked
// at by the program: without the guard it runs on unguarded (and says so on stderr).
bool AcquireSingleInstance(const std::string& name);

// Asks the instance that holds the guard `name` to show its main window, as a second
// start does before it ends. Returns at once: nothing is sent but the request itself,
// no answer is awaited, and nothing is said when the running instance cannot be asked.
// Only an instance of the same user is reached.
void AskRunningInstanceToShow(const std::string& name);

// The running instance's end of those requests: made once the guard `name` is held, it
// receives them until it is destroyed. A request can ask for nothing but the showing,
// and only a process of the same user can make one.
class ShowRequests {
 public:
  explicit ShowRequests(const std::string& name);
  ~ShowRequests();
  ShowRequests(const ShowRequests&) = delete;
  ShowRequests& operator=(const ShowRequests&) = delete;

  // False when requests cannot be received here (the guard is not held, or the system
  // refused); the program then runs on without them.
  bool Listening() const;
  // What the event loop waits on: a descriptor that turns readable (Linux), or an event
  // handle that turns signalled (Windows), when a request may have come in.
  std::intptr_t WaitHandle() const;
  // Takes the requests that came in; true when at least one came from this user.
  bool Take();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vivuve
