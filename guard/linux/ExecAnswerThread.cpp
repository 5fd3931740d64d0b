// The exec gate's answering thread. Its loop does only this: wait for the group's events
// (or its stop), answer each from the decision table and the process's real user id read
// from /proc/PID/status (which takes no lock a user's process can hold), hand the batch
// to the main loop, and tell systemd it is alive.
#include "ExecAnswerThread.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <systemd/sd-daemon.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>

#include "MonotonicClock.h"
#include "ProcStat.h"
#include "ProcessNames.h"

namespace vivuve {

namespace {

// Reads of the group per turn of the loop: the watchdog and the stop are looked at
// between turns however long the events keep coming.
constexpr int kMaxReadsPerTurn = 16;

void Signal(int eventFd) {
  const std::uint64_t one = 1;
  while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Drain(int eventFd) {
  std::uint64_t count = 0;
  while (::read(eventFd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace

ExecAnswerThread::~ExecAnswerThread() {
  Stop();
}

bool ExecAnswerThread::Start(int fanotifyFd, std::shared_ptr<const GuardDecisionTable> table,
                             std::uint64_t watchdogUsec) {
  if (thread_.joinable()) return true;
  fanotifyFd_ = fanotifyFd;
  watchdogUsec_ = watchdogUsec;
  table_ = std::move(table);
  procFd_.reset(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  queued_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!procFd_.valid() || !stop_.valid() || !queued_.valid()) return false;
  thread_ = std::thread([this] { Loop(); });
  ::pthread_setname_np(thread_.native_handle(), "exec-answers");
  return true;
}

void ExecAnswerThread::Stop() {
  if (!thread_.joinable()) return;
  Signal(stop_.get());
  thread_.join();
}

void ExecAnswerThread::Publish(std::shared_ptr<const GuardDecisionTable> table) {
  std::shared_ptr<const GuardDecisionTable> old;
  {
    const std::lock_guard lock(tableMutex_);
    old = std::exchange(table_, std::move(table));
  }
  // `old` is freed here, on the caller's thread, unless the answering thread holds it.
}

std::shared_ptr<const GuardDecisionTable> ExecAnswerThread::CurrentTable() {
  const std::lock_guard lock(tableMutex_);
  return table_;
}

void ExecAnswerThread::TakeAnswered(std::vector<AnsweredExec>& out) {
  out.clear();
  Drain(queued_.get());
  const std::lock_guard lock(queueMutex_);
  out.swap(queue_);
}

ExecAnswerCounts ExecAnswerThread::Counts() const {
  return ExecAnswerCounts{eventsRead_.load(), allowed_.load(), refused_.load(), unhanded_.load()};
}

void ExecAnswerThread::Loop() {
  const std::uint64_t pingEveryUsec = watchdogUsec_ / 2;
  const int pollMs = watchdogUsec_ > 0 ? static_cast<int>(watchdogUsec_ / 4000) + 1 : -1;
  std::uint64_t lastPingUsec = 0;
  std::vector<AnsweredExec> batch;
  while (true) {
    pollfd fds[2] = {{fanotifyFd_, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, pollMs);
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
    if (fds[0].revents != 0) {
      AnswerReady(batch);
      if (!batch.empty()) Hand(batch);
    }
    if (pingEveryUsec > 0) {
      const std::uint64_t now = MonotonicNowUsec();
      if (now - lastPingUsec >= pingEveryUsec) {
        ::sd_notify(0, "WATCHDOG=1");
        lastPingUsec = now;
      }
    }
  }
}

void ExecAnswerThread::AnswerReady(std::vector<AnsweredExec>& batch) {
  alignas(fanotify_event_metadata) char buffer[8192];
  // A page: the kernel writes no longer path into a link; one that fills it was cut.
  char link[4096];
  char fdPath[40];
  const std::shared_ptr<const GuardDecisionTable> table = CurrentTable();
  for (int turn = 0; turn < kMaxReadsPerTurn; ++turn) {
    const ssize_t n = ::read(fanotifyFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    ssize_t left = n;
    for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
         FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (event->vers != FANOTIFY_METADATA_VERSION) continue;
      eventsRead_.fetch_add(1, std::memory_order_relaxed);
      if (event->fd < 0) continue;  // the queue overflowed: no file comes with it
      AnsweredExec exec;
      exec.file.reset(event->fd);
      exec.pid = static_cast<std::uint32_t>(event->pid);
      if ((event->mask & FAN_OPEN_EXEC_PERM) == 0) {
        // Not asked for; passed on only to be closed.
        batch.push_back(std::move(exec));
        continue;
      }
      std::snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", event->fd);
      const ssize_t length = ::readlink(fdPath, link, sizeof link);
      exec.nameUnreadable = length <= 0 || static_cast<std::size_t>(length) >= sizeof link;
      const std::string_view target =
          exec.nameUnreadable ? std::string_view()
                              : std::string_view(link, static_cast<std::size_t>(length));
      const std::string_view name = FilePartOfExeLink(target);
      exec.uid = ReadProcessRealUid(procFd_.get(), exec.pid).value_or(kUnknownExecUid);
      if (exec.nameUnreadable || name.empty()) {
        // No name to ask the lists about: refused to a user some list binds, since the
        // file could bear any listed name.
        exec.nameUnreadable = true;
        exec.verdict = exec.uid != 0 && table->HasNamesFor(exec.uid)
                           ? GuardVerdict::RefuseNameUnreadable
                           : GuardVerdict::Allow;
      } else {
        exec.verdict = table->Decide(name, exec.uid);
      }
      exec.allowed =
          exec.verdict == GuardVerdict::Allow || exec.verdict == GuardVerdict::AllowAudited;
      const fanotify_response response{
          event->fd, exec.allowed ? std::uint32_t{FAN_ALLOW} : std::uint32_t{FAN_DENY}};
      while (::write(fanotifyFd_, &response, sizeof response) < 0 && errno == EINTR) {
      }
      (exec.allowed ? allowed_ : refused_).fetch_add(1, std::memory_order_relaxed);
      exec.path.assign(target);
      exec.name.assign(name);
      exec.widenings = table->Widenings();
      batch.push_back(std::move(exec));
    }
  }
}

// The batch goes to the main loop as far as the queue has room; the rest is closed here
// (a file on a marked file system, served by the kernel) and counted.
void ExecAnswerThread::Hand(std::vector<AnsweredExec>& batch) {
  std::size_t handed = 0;
  {
    const std::lock_guard lock(queueMutex_);
    while (handed < batch.size() && queue_.size() < kMaxQueued) {
      queue_.push_back(std::move(batch[handed]));
      ++handed;
    }
  }
  if (handed > 0) Signal(queued_.get());
  if (handed < batch.size()) {
    unhanded_.fetch_add(batch.size() - handed, std::memory_order_relaxed);
  }
  batch.clear();
}

}  // namespace vivuve
