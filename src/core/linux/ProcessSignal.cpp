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
#include "ProcessNames.h"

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
  ProcStat stat;
  if (!ReadProcStat(AT_FDCWD, path.c_str(), buffer, stat) || !IsRunningProcess(stat)) {
    return std::nullopt;
  }
  return stat;
}

bool HasOneOf(const ProcessIdentity& identity, std::string_view name) {
  if (name.empty()) return false;
  for (const std::string_view known : identity.names) {
    if (!known.empty() && known == name) return true;
  }
  return false;
}

bool IsSameSignallableProcess(const ProcessIdentity& identity) {
  char buffer[1024];
  const auto stat = ReadStat(identity.pid, buffer);
  if (!stat || stat->startTime != identity.startTime ||
      (stat->flags & kProcessFlagKernelThread) != 0) {
    return false;
  }
  bool anyName = false;
  for (const std::string_view known : identity.names) {
    if (known.empty()) continue;
    anyName = true;
    if (ShownNameMatchesKernelName(known, stat->comm)) return true;
  }
  if (!anyName) return true;
  // It shows another name now: it is the same when its file (or, where it hides its
  // file, the name it was started under) is one the snapshot saw.
  UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!procFd.valid()) return false;
  ProcessNameReader reader(procFd.get());
  const std::string pid = std::to_string(identity.pid);
  std::string name;
  switch (reader.ReadFileName(pid, *stat, name)) {
    case FileNameRead::Read:
      return HasOneOf(identity, name);
    case FileNameRead::TooLong:
      return false;  // it has only its shown name, and that is not one seen
    case FileNameRead::Hidden:
      break;
  }
  reader.ReadStartedAsName(pid, name);
  return HasOneOf(identity, name);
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

SameProcessSignal SignalSameProcessKeepingPidfd(const ProcessIdentity& identity, int signal) {
  const auto failed = [](int error) {
    // ESRCH: it ended meanwhile. Anything else (EPERM: another user's) leaves it running.
    return SameProcessSignal{error == ESRCH ? EndOutcome::AlreadyGone : EndOutcome::Refused, {}};
  };
  const std::uint32_t pid = identity.pid;
  if (pid == 0 || pid > 0x7FFFFFFF) return {};
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!pidfd.valid()) {
    if (errno != ENOSYS) return failed(errno);
    // A kernel without pidfds: the identity check narrows the window as far as it can.
    if (!IsSameSignallableProcess(identity)) return {};
    if (::kill(static_cast<pid_t>(pid), signal) != 0) return failed(errno);
    return SameProcessSignal{EndOutcome::Terminated, {}};
  }
  if (!IsSameSignallableProcess(identity)) return {};
  if (::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) != 0) {
    return failed(errno);
  }
  return SameProcessSignal{EndOutcome::Terminated, std::move(pidfd)};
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
  auto sent = SignalSameProcessKeepingPidfd(identity, signal);
  if (sent.outcome != EndOutcome::Terminated) return false;
  if (waitForExit.count() > 0) {
    std::vector<UniqueFd> one;
    one.push_back(std::move(sent.pidfd));
    WaitForEnds(one, waitForExit);
  }
  return true;
}

bool SignalSameProcess(std::uint32_t pid, std::uint64_t startTime, int signal,
                       std::chrono::milliseconds waitForExit) {
  return SignalSameProcess(ProcessIdentity{pid, startTime, {}}, signal, waitForExit);
}

}  // namespace vivuve
