// The test's own child processes: each one ended (SIGKILL) and reaped when the test is
// done with it, whatever the test's outcome, so that no run leaves a process behind; and
// the ways the tests start one (a command, a command as another user, a forked function).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UniqueFd.h"

extern "C" char** environ;

namespace vivuve::testing {

// In a forked child: becomes `uid` with that number as its group and no supplementary
// groups (root stays root); the child ends with 125 when it cannot.
inline void BecomeUser(uid_t uid) {
  if (uid == 0) return;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
      ::setresuid(uid, uid, uid) != 0) {
    ::_exit(125);
  }
}

class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid > 0 ? pid : -1) {}
  ~ChildProcess() { Kill(); }
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      Kill();
      pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
  }

  // Forks; the child runs `body` and ends with what it returns.
  static ChildProcess Fork(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return ChildProcess(pid);
  }

  // Runs `argv` (argv[0] the program's path) as `uid`, with this process's environment.
  static ChildProcess Start(const std::vector<std::string>& argv, uid_t uid = 0) {
    return Fork([&] {
      BecomeUser(uid);
      Exec(argv);
      return 127;
    });
  }

  // Runs the program at `path` with `argv` (argv[0] as the program shall see it) and this
  // process's environment, by posix_spawn: no fork of a test process with threads.
  static ChildProcess Spawn(const std::string& path, std::vector<std::string> argv) {
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, pointers.data(), environ) != 0) {
      return ChildProcess();
    }
    return ChildProcess(pid);
  }

  // execv of `argv`; returns only when the exec failed.
  static void Exec(std::vector<std::string> argv) {
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    ::execv(pointers[0], pointers.data());
  }

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // Running, or ended and not yet reaped.
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    status_ = status;
    return false;
  }

  // The wait status once the child has ended (it is reaped then), or nullopt when it runs
  // on past `within` (it keeps running). The status of a child reaped before is kept.
  std::optional<int> Ended(std::chrono::milliseconds within) {
    if (pid_ <= 0) return status_;
    // A pidfd becomes readable when the process ends: no polling in steps.
    UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    const auto until = std::chrono::steady_clock::now() + within;
    while (true) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        status_ = status;
        return status;
      }
      if (done < 0 && errno != EINTR) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (exited.valid()) {
        pollfd wait{exited.get(), POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(left.count()));
      } else {
        ::usleep(5000);  // no pidfds on this kernel
      }
    }
  }

  // Sends `signal` and waits for the end; its wait status, or nullopt when it did not
  // end within `within` (it is killed then).
  std::optional<int> Stop(int signal, std::chrono::milliseconds within) {
    if (pid_ <= 0) return status_;
    ::kill(pid_, signal);
    const std::optional<int> status = Ended(within);
    if (!status) Kill();
    return status;
  }

  // The caller reaped the child itself (with waitid, say): it is no longer this one's to
  // signal, since its PID may be another process's by now.
  void Forget() { pid_ = -1; }

  // Ends it at once (SIGKILL) and reaps it.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct ExecResult {
  int execErrno = 0;  // why execve failed; 0 when the program ran
  int status = -1;    // its wait status when it ran and ended within the deadline
};

// Runs `path` with `args` as `uid` and waits up to `within` for it to end (it is killed
// past that).
inline ExecResult RunAs(uid_t uid, const std::string& path, const std::vector<std::string>& args,
                        std::chrono::milliseconds within) {
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) return {EIO, -1};
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child = ChildProcess::Fork([&] {
    ::close(errorPipe[0]);
    BecomeUser(uid);
    ChildProcess::Exec(argv);
    const int error = errno;
    (void)!::write(errorPipe[1], &error, sizeof error);
    return 127;
  });
  ::close(errorPipe[1]);
  ExecResult result;
  int error = 0;
  if (::read(errorPipe[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error)) {
    result.execErrno = error;
  }
  ::close(errorPipe[0]);
  result.status = child.Ended(within).value_or(-1);
  return result;
}

inline bool RanAndSucceeded(const ExecResult& result) {
  return result.execErrno == 0 && WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
}

}  // namespace vivuve::testing
