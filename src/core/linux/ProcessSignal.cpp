// Signalling a process through a pidfd, only while it is the process the caller saw.
#include "ProcessSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ProcStat.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace vivuve {

namespace {

// The kernel keeps this many bytes of a process's name.
constexpr std::size_t kKernelNameLength = 15;

std::optional<ProcStat> ReadStat(std::uint32_t pid, char (&buffer)[1024]) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const ssize_t n = ReadSmallFile(AT_FDCWD, path.c_str(), buffer, sizeof buffer - 1);
  ProcStat stat;
  if (n <= 0 || !ParseProcStat(std::string_view(buffer, static_cast<std::size_t>(n)), stat) ||
      !IsRunningProcess(stat)) {
    return std::nullopt;
  }
  return stat;
}

bool IsSameSignallableProcess(const ProcessIdentity& identity) {
  char buffer[1024];
  const auto stat = ReadStat(identity.pid, buffer);
  if (!stat || stat->startTime != identity.startTime ||
      (stat->flags & kProcessFlagKernelThread) != 0) {
    return false;
  }
  // Two processes that start within the same clock tick share a start time: the name
  // tells them apart, unless both run the same program.
  return !identity.name || identity.name->substr(0, kKernelNameLength) == stat->comm;
}

std::int64_t MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

std::optional<std::uint64_t> RunningProcessStartTime(std::uint32_t pid) {
  char buffer[1024];
  const auto stat = ReadStat(pid, buffer);
  if (!stat) return std::nullopt;
  return stat->startTime;
}

std::optional<UniqueFd> SignalSameProcessKeepingPidfd(const ProcessIdentity& identity, int signal) {
  const std::uint32_t pid = identity.pid;
  if (pid == 0 || pid > 0x7FFFFFFF) return std::nullopt;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!pidfd.valid()) {
    if (errno != ENOSYS) return std::nullopt;  // gone, or not ours to see
    // A kernel without pidfds: the identity check narrows the window as far as it can.
    if (!IsSameSignallableProcess(identity) || ::kill(static_cast<pid_t>(pid), signal) != 0) {
      return std::nullopt;
    }
    return UniqueFd();
  }
  if (!IsSameSignallableProcess(identity)) return std::nullopt;
  if (::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) != 0) {
    return std::nullopt;  // EPERM for another user's process, ESRCH when it just ended
  }
  return pidfd;
}

std::size_t WaitForEnds(const std::vector<UniqueFd>& pidfds, std::chrono::milliseconds bound) {
  // A pidfd becomes readable once its whole process has exited; a process whose main
  // thread ended first is not readable until its last thread has.
  std::vector<pollfd> waiting;
  waiting.reserve(pidfds.size());
  for (const UniqueFd& fd : pidfds) {
    if (fd.valid()) waiting.push_back(pollfd{fd.get(), POLLIN, 0});
  }
  std::size_t ended = 0;
  const std::int64_t deadline = MonotonicMs() + bound.count();
  while (!waiting.empty()) {
    const std::int64_t left = deadline - MonotonicMs();
    if (left <= 0) break;
    const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // the bound passed, or poll failed
    ended += std::erase_if(waiting, [](const pollfd& p) { return p.revents != 0; });
  }
  return ended;
}

bool SignalSameProcess(const ProcessIdentity& identity, int signal,
                       std::chrono::milliseconds waitForExit) {
  auto pidfd = SignalSameProcessKeepingPidfd(identity, signal);
  if (!pidfd) return false;
  if (waitForExit.count() > 0) {
    std::vector<UniqueFd> one;
    one.push_back(std::move(*pidfd));
    WaitForEnds(one, waitForExit);
  }
  return true;
}

bool SignalSameProcess(std::uint32_t pid, std::uint64_t startTime, int signal,
                       std::chrono::milliseconds waitForExit) {
  return SignalSameProcess(ProcessIdentity{pid, startTime, std::nullopt}, signal, waitForExit);
}

}  // namespace vivuve
