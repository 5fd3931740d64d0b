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
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "ContentKeyLinux.h"
#include "MonotonicClock.h"
#include "ProcStat.h"
#include "ProcessNames.h"

namespace vivuve {

namespace {

// Reads of the group per turn of the loop: the watchdog and the stop are looked at
// between turns however long the events keep coming.
constexpr int kMaxReadsPerTurn = 16;
// How often a file written to while it is read is read again before its exec is refused.
constexpr int kMaxContentRestarts = 3;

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
  contentWake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!procFd_.valid() || !stop_.valid() || !queued_.valid() || !contentWake_.valid()) {
    return false;
  }
  thread_ = std::thread([this] { Loop(); });
  ::pthread_setname_np(thread_.native_handle(), "exec-answers");
  contentThread_ = std::thread([this] { ContentLoop(); });
  ::pthread_setname_np(contentThread_.native_handle(), "exec-contents");
  return true;
}

void ExecAnswerThread::Stop() {
  if (!thread_.joinable()) return;
  Signal(stop_.get());
  thread_.join();
  if (contentThread_.joinable()) contentThread_.join();
  // Execs still waiting for their reads are closed with their jobs: the group's end
  // lets them run.
  const std::lock_guard lock(jobsMutex_);
  std::uint32_t user = 0;
  while (jobs_.Next(user) != nullptr) jobs_.Finish(user);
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

// The verdict by the file's name (or, with none to read, by whether a list binds the
// user at all).
void ExecAnswerThread::DecideByName(const GuardDecisionTable& table, AnsweredExec& exec,
                                    std::string_view name) {
  if (exec.nameUnreadable) {
    // No name to ask the lists about: refused to a user some list binds, since the file
    // could bear any listed name.
    exec.verdict = exec.uid != 0 && table.HasNamesFor(exec.uid) ? GuardVerdict::RefuseNameUnreadable
                                                                : GuardVerdict::Allow;
  } else {
    exec.verdict = table.Decide(name, exec.uid);
  }
  exec.allowed = exec.verdict == GuardVerdict::Allow || exec.verdict == GuardVerdict::AllowAudited;
}

void ExecAnswerThread::DecideByContent(const GuardDecisionTable& table, AnsweredExec& exec,
                                       const std::string& digest) {
  exec.contentChecked = true;
  exec.verdict = table.DecideContent(digest, exec.uid, exec.verdict);
  exec.allowed = exec.verdict == GuardVerdict::Allow || exec.verdict == GuardVerdict::AllowAudited;
  if (exec.verdict == GuardVerdict::RefuseContent ||
      (exec.verdict == GuardVerdict::AllowAudited && exec.digest.empty())) {
    exec.digest = digest;
  }
}

void ExecAnswerThread::Answer(const AnsweredExec& exec) {
  const fanotify_response response{
      exec.file.get(), exec.allowed ? std::uint32_t{FAN_ALLOW} : std::uint32_t{FAN_DENY}};
  while (::write(fanotifyFd_, &response, sizeof response) < 0 && errno == EINTR) {
  }
  (exec.allowed ? allowed_ : refused_).fetch_add(1, std::memory_order_relaxed);
}

void ExecAnswerThread::ContentLoop() {
  while (true) {
    bool idle = false;
    {
      const std::lock_guard lock(jobsMutex_);
      idle = jobs_.Empty();
    }
    pollfd fds[2] = {{contentWake_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, idle ? -1 : 0);
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
    if (fds[0].revents != 0) Drain(contentWake_.get());
    // One part of one file, then the next user's turn.
    ContentJob* job = nullptr;
    std::uint32_t user = 0;
    {
      const std::lock_guard lock(jobsMutex_);
      job = jobs_.Next(user);
    }
    if (job == nullptr) continue;
    // The job stays where it is while this thread reads: the answering thread only adds
    // jobs, which moves none.
    bool ok = true;
    if (!ReadPart(*job, ok)) continue;
    // Written to while it was read: read again from the start, a few times at most.
    struct stat file {};
    if (ok && (::fstat(job->exec.file.get(), &file) != 0 || ContentKeyOf(file) != job->key)) {
      if (++job->restarts <= kMaxContentRestarts && ::fstat(job->exec.file.get(), &file) == 0) {
        job->key = ContentKeyOf(file);
        job->hash.reset();
        job->offset = 0;
        continue;
      }
      ok = false;
    }
    ContentJob done;
    {
      const std::lock_guard lock(jobsMutex_);
      done = jobs_.Finish(user);
    }
    FinishContent(std::move(done), ok);
  }
}

bool ExecAnswerThread::ReadPart(ContentJob& job, bool& ok) {
  constexpr std::size_t kPart = 1 << 20;
  static thread_local std::vector<char> buffer(kPart);
  if (!job.hash) {
    job.hash = std::make_unique<Sha256>();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    job.startSeconds = now.tv_sec;
    job.startNanoseconds = now.tv_nsec;
  }
  ssize_t n = -1;
  do {
    n = ::pread(job.exec.file.get(), buffer.data(), kPart, static_cast<off_t>(job.offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    ok = false;
    return true;
  }
  job.hash->Update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  job.offset += static_cast<std::uint64_t>(n);
  return n == 0;
}

void ExecAnswerThread::FinishContent(ContentJob job, bool ok) {
  AnsweredExec& exec = job.exec;
  const std::shared_ptr<const GuardDecisionTable> table = CurrentTable();
  DecideByName(*table, exec, exec.name);
  if (!ok) {
    if (exec.allowed) {
      exec.verdict = GuardVerdict::RefuseContentUnchecked;
      exec.allowed = false;
    }
  } else {
    std::string digest = job.hash->HexDigest();
    if (MayKeepDigest(job.key, job.startSeconds, job.startNanoseconds)) {
      cache_.Store(job.key, digest);
    }
    if (exec.allowed) DecideByContent(*table, exec, digest);
  }
  Answer(exec);
  exec.widenings = table->Widenings();
  std::vector<AnsweredExec> one;
  one.push_back(std::move(exec));
  Hand(one);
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
      exec.nameUnreadable = exec.nameUnreadable || name.empty();
      // The starter's ids are read (a whole status file, while the exec waits) only
      // where they can change the answer.
      exec.uid = exec.nameUnreadable || table->DependsOnUser(name)
                     ? ReadProcessRealUid(procFd_.get(), exec.pid).value_or(kUnknownExecUid)
                     : kUnknownExecUid;
      DecideByName(*table, exec, name);
      if (exec.allowed && table->ChecksContentOf(exec.uid)) {
        ContentJob job;
        struct stat file {};
        if (::fstat(event->fd, &file) != 0 || !S_ISREG(file.st_mode)) {
          exec.verdict = GuardVerdict::RefuseContentUnchecked;
          exec.allowed = false;
        } else if (const auto digest = cache_.Find(job.key = ContentKeyOf(file))) {
          DecideByContent(*table, exec, *digest);
        } else {
          // Read by the content thread, which answers it; this one goes on with the rest.
          exec.path.assign(target);
          exec.name.assign(name);
          job.exec = std::move(exec);
          bool queued = false;
          {
            const std::lock_guard lock(jobsMutex_);
            queued = jobs_.Push(job.exec.uid, job);
          }
          if (queued) {
            Signal(contentWake_.get());
            continue;
          }
          exec = std::move(job.exec);
          exec.verdict = GuardVerdict::RefuseContentUnchecked;
          exec.allowed = false;
        }
      }
      Answer(exec);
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
