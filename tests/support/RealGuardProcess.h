// The real vivuve-guard binary run by a test: started with a policy folder and the one
// folder it marks, its standard output and error (where its records go without a
// journal) read line by line, stopped and reaped when the test is done with it. And its
// one-shot commands (--check, --status, --hash) with what they print.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "LineReader.h"
#include "SeccompRefusals.h"
#include "UniqueFd.h"

namespace vivuve::testing {

// How the guard is run beyond its folders.
struct GuardRunOptions {
  std::string busAddress;    // --bus; empty: no bus
  std::string notifySocket;  // set: run as systemd starts it (no --foreground, NOTIFY_SOCKET)
  // fanotify_init answers ENOSYS, a netlink socket EPERM: a kernel without permission
  // events, a system without the process events connector.
  SystemCallRefusals refusals;
};

class RealGuardProcess {
 public:
  RealGuardProcess(std::string program, std::chrono::milliseconds deadline)
      : program_(std::move(program)), deadline_(deadline) {}
  ~RealGuardProcess() { Stop(); }
  RealGuardProcess(const RealGuardProcess&) = delete;
  RealGuardProcess& operator=(const RealGuardProcess&) = delete;

  // Starts the guard with the policy folder `configDir`, marking the file system of
  // `markDir` (every file system when empty); one started before is stopped first. True
  // once it says it is ready and, with a bus, owns its name. The guard ends with the
  // test's process.
  bool Start(const std::string& configDir, const std::string& markDir,
             const GuardRunOptions& start = {}) {
    Stop();
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return false;
    std::vector<std::string> argv{program_};
    if (start.notifySocket.empty()) argv.push_back("--foreground");
    argv.insert(argv.end(), {"--config-dir", configDir});
    if (!markDir.empty()) argv.insert(argv.end(), {"--mark", markDir});
    if (!start.busAddress.empty()) argv.insert(argv.end(), {"--bus", start.busAddress});
    process_ = ChildProcess::Fork([&] {
      ::dup2(outPipe[1], STDOUT_FILENO);
      ::dup2(outPipe[1], STDERR_FILENO);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if ((start.refusals.fanotify || start.refusals.netlink) &&
          !RefuseSystemCalls(start.refusals)) {
        return 126;
      }
      if (!start.notifySocket.empty()) ::setenv("NOTIFY_SOCKET", start.notifySocket.c_str(), 1);
      ChildProcess::Exec(argv);
      return 127;
    });
    ::close(outPipe[1]);
    lines_.Reset(UniqueFd(outPipe[0]));
    if (!process_.started()) return false;
    readyLine_ = WaitForLine("vivuve-guard: ready").value_or(std::string());
    if (readyLine_.empty()) return false;
    return start.busAddress.empty() || WaitForLine("vivuve-guard: bus name ").has_value();
  }

  const std::string& ReadyLine() const { return readyLine_; }

  // Reads lines until one begins with `prefix`; that line, or nullopt at the deadline or
  // when the guard's output ends.
  std::optional<std::string> WaitForLine(std::string_view prefix) {
    return lines_.WaitForLine(prefix, deadline_);
  }

  // The number after `key=` in the counts line the guard prints on SIGUSR1.
  std::optional<unsigned long long> Count(std::string_view key) {
    if (!process_.started()) return std::nullopt;
    ::kill(process_.pid(), SIGUSR1);
    const std::optional<std::string> line = WaitForLine("vivuve-guard: counts");
    if (!line) return std::nullopt;
    const std::size_t at = line->find(" " + std::string(key) + "=");
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(line->substr(at + key.size() + 2));
  }

  // -1 while none runs.
  pid_t Pid() const { return process_.started() ? process_.pid() : -1; }
  bool Running() const { return process_.started(); }

  // Sends `signal` and waits for the end; the wait status, or nullopt when none ran or
  // it did not end by the deadline (it is killed then).
  std::optional<int> Kill(int signal) {
    if (!process_.started()) return std::nullopt;
    return process_.Stop(signal, deadline_);
  }

  void Stop() { Kill(SIGTERM); }

 private:
  std::string program_;
  std::chrono::milliseconds deadline_;
  ChildProcess process_;
  std::string readyLine_;
  LineReader lines_;
};

// What a command printed on standard output, and its exit status (-1: it did not exit).
struct CommandOutput {
  int exitStatus = -1;
  std::string out;
};

// Runs `argv` as `uid` and reads all it prints on standard output.
inline CommandOutput RunCommand(uid_t uid, const std::vector<std::string>& argv) {
  int outPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return {};
  ChildProcess child = ChildProcess::Fork([&] {
    ::dup2(outPipe[1], STDOUT_FILENO);
    BecomeUser(uid);
    ChildProcess::Exec(argv);
    return 127;
  });
  ::close(outPipe[1]);
  UniqueFd reading(outPipe[0]);
  CommandOutput result;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(reading.get(), chunk, sizeof chunk)) > 0) {
    result.out.append(chunk, static_cast<std::size_t>(n));
  }
  const std::optional<int> status = child.Ended(std::chrono::minutes(1));
  if (status && WIFEXITED(*status)) result.exitStatus = WEXITSTATUS(*status);
  return result;
}

}  // namespace vivuve::testing
