#include "ProcessSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "ProcStat.h"
#include "UniqueFd.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace vivuve {

namespace {

std::optional<ProcStat> ReadStat(std::uint32_t pid, char (&buffer)[1024]) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  ProcStat stat;
  if (n <= 0 || !ParseProcStat(std::string_view(buffer, static_cast<std::size_t>(n)), stat) ||
      IsDeadState(stat.state)) {
    return std::nullopt;
  }
  return stat;
}

bool IsSameSignallableProcess(std::uint32_t pid, std::uint64_t startTime) {
  char buffer[1024];
  const auto stat = ReadStat(pid, buffer);
  return stat && stat->startTime == startTime && (stat->flags & kProcessFlagKernelThread) == 0;
}

}  // namespace

std::optional<std::uint64_t> RunningProcessStartTime(std::uint32_t pid) {
  char buffer[1024];
  const auto stat = ReadStat(pid, buffer);
  if (!stat) return std::nullopt;
  return stat->startTime;
}

bool SignalSameProcess(std::uint32_t pid, std::uint64_t startTime, int signal,
                       std::chrono::milliseconds waitForExit) {
  if (pid == 0 || pid > 0x7FFFFFFF) return false;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!pidfd.valid()) {
    if (errno != ENOSYS) return false;  // gone, or not ours to see
    // A kernel without pidfds: the identity check narrows the window as far as it can.
    return IsSameSignallableProcess(pid, startTime) && ::kill(static_cast<pid_t>(pid), signal) == 0;
  }
  if (!IsSameSignallableProcess(pid, startTime)) return false;
  if (::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) != 0) {
    return false;  // EPERM for another user's process, ESRCH when it just ended
  }
  if (waitForExit.count() > 0) {
    // The pidfd becomes readable once the process has exited.
    pollfd wait{pidfd.get(), POLLIN, 0};
    while (::poll(&wait, 1, static_cast<int>(waitForExit.count())) < 0 && errno == EINTR) {
    }
  }
  return true;
}

}  // namespace vivuve
