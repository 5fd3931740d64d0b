// The system guard's main loop. Permission events are answered by the answering thread
// alone; what it answered comes here through its queue: refusals are recorded, allowed
// files ignore-marked and every event's descriptor closed.
#include "GuardManager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "GuardPolicyFiles.h"
#include "GuardRefusalLog.h"
#include "ListedProcessEnder.h"
#include "ProcPaths.h"
#include "ProgramContent.h"
#include "TerminationLog.h"

namespace vivuve {

namespace {

// Several writes to the policy files in a row are read once, this long after the first.
constexpr long kReloadDelayNs = 100'000'000;
// How often a missing policy folder is looked for.
constexpr long kMissingFolderRetrySeconds = 2;
// Bus messages handled in one turn of the loop at most: a caller in a loop cannot hold
// up the rest of the loop's work by more than one call's.
constexpr int kBusMessagesPerTurn = 1;
// While exec permission events refuse listed programs before they run, the connector
// only catches what starts past them (through the loader, from a memfd, a trusted file
// renamed into a listed name), and ends it after the fact anyway. So after each read it
// rests this long: a stream of execs wakes the guard once per rest instead of once per
// exec, and the processes that ended meanwhile cost a failed open each. The first event
// after a quiet moment is read at once; without permission events it never rests.
constexpr std::chrono::microseconds kConnectorRest(5000);
// The same for what the answering thread hands over (records to write, files to mark):
// the answers themselves never wait for this loop, and a stream of first execs wakes it
// once per rest. The queue between them holds far more than one rest's answers.
constexpr std::chrono::microseconds kAnsweredRest(5000);

// How long poll may wait: the bus's timeout (-1: none), cut short at the end of the
// earliest rest still running (`now` and later).
int PollTimeoutMs(int busTimeoutMs, std::chrono::steady_clock::time_point now,
                  std::initializer_list<std::chrono::steady_clock::time_point> rests) {
  int timeoutMs = busTimeoutMs;
  for (const auto until : rests) {
    if (until <= now) continue;
    // Rounded up, so that the source is polled again only once its rest is over.
    const int leftMs =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
  }
  return timeoutMs;
}

constexpr std::uint32_t kConfigEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_CLOSE_WRITE | IN_ATTRIB | IN_MODIFY | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR;

bool MeansNoPermissionEvents(int error) {
  return error == EINVAL || error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

void ArmTimer(int fd, long seconds, long nanoseconds, bool repeat) {
  itimerspec due{};
  due.it_value.tv_sec = seconds;
  due.it_value.tv_nsec = nanoseconds;
  if (repeat) due.it_interval = due.it_value;
  ::timerfd_settime(fd, 0, &due, nullptr);
}

void DrainTimer(int fd) {
  std::uint64_t expirations = 0;
  while (::read(fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
  }
}

}  // namespace

namespace {

// Information to standard output, the rest to standard error: both reach the journal.
void ReportToStandardStreams(GuardMessageKind kind, const std::string& text) {
  std::FILE* to = kind == GuardMessageKind::Information ? stdout : stderr;
  std::fprintf(to, "vivuve-guard: %s\n", text.c_str());
  std::fflush(to);
}

}  // namespace

GuardManager::GuardManager(GuardOptions options)
    : options_(std::move(options)),
      keeper_(options_.configDir, policy_, ReportToStandardStreams),
      backend_(SystemProcessBackend()),
      bus_(
          policy_, [this] { return EnforcementMode(); }, [this] { ApplyUserListChange(); },
          [this] { return Warnings(); }, [this] { return Details(); }) {}

GuardManager::~GuardManager() {
  answers_.Stop();
  connector_.Close();
}

bool GuardManager::Start() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGHUP);
  signalFd_.reset(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signalFd_.valid()) {
    std::fprintf(stderr, "vivuve-guard: signalfd: %s\n", std::strerror(errno));
    return false;
  }
  // Every kill pass and the connector act through the root-sparing backend, and their
  // records name the guard.
  killPass_.UseBackend(backend_);
  killPass_.RecordAs(kGuardLogIdentifier);
  connector_.UseBackend(backend_);
  connector_.RecordAs(kGuardLogIdentifier);
  // A listed program of an ordinary user that runs may have started from a file whose
  // ignore mark let it through (root renamed or linked the file into a listed name): its
  // next start is asked again.
  backend_.beforeEnding = [this] { exec_.DropIgnoreMarks(); };

  // Watched before the first read: a change made meanwhile is read again.
  inotifyFd_.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  WatchConfig();
  LoadPolicy();

  int error = exec_.Open();
  if (error == 0) {
    // Answering before the first mark: an exec asked about meanwhile must not wait.
    if (!answers_.Start(exec_.Descriptor(), policy_.Table(), options_.watchdogUsec)) {
      std::fprintf(stderr, "vivuve-guard: cannot start the answering thread: %s\n",
                   std::strerror(errno));
      return false;
    }
    exec_.SetIgnoreMarksAllowed(ProtectedHardlinksOn());
    if (!options_.markDirs.empty()) {
      for (const std::string& dir : options_.markDirs) {
        error = exec_.MarkFileSystemOf(dir);
        if (error != 0 && !MeansNoPermissionEvents(error)) {
          std::fprintf(stderr, "vivuve-guard: cannot mark the file system of %s: %s\n", dir.c_str(),
                       std::strerror(error));
          return false;
        }
        if (error != 0) break;
      }
    } else {
      error = exec_.MarkFileSystemOf("/");
      if (error == 0) {
        std::vector<std::string> problems;
        exec_.MarkMountedFileSystems(problems);
        ReportMarkProblems(problems);
      }
    }
  }
  if (error != 0) {
    std::fprintf(stderr,
                 "vivuve-guard: no exec permission events (%s): programs cannot be refused "
                 "before they run; listed programs are ended once a second and as soon as "
                 "the process events connector reports them\n",
                 std::strerror(error));
    fallback_ = true;
    answers_.Stop();
    exec_ = FanotifyExecGuard();
    // No events to answer: the thread only tells the watchdog that the guard lives.
    if (!answers_.Start(-1, policy_.Table(), options_.watchdogUsec)) {
      std::fprintf(stderr, "vivuve-guard: cannot start the answering thread: %s\n",
                   std::strerror(errno));
      return false;
    }
    tickTimer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (tickTimer_.valid()) ArmTimer(tickTimer_.get(), 1, 0, true);
  } else {
    // Armed once each time the connector named a process that ended before it was read.
    tickTimer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  }

  if (!connector_.Open()) {
    std::fprintf(stderr,
                 "vivuve-guard: the process events connector cannot be read: name changes "
                 "are not watched\n");
  }
  systemNames_.Assign(policy_.SystemNames(), backend_);
  connector_.SetNames(systemNames_);

  reloadTimer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  RetryWhileFolderMissing();
  leftOutTimer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!fallback_ && options_.markDirs.empty()) {
    mountInfo_.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  }

  ownMountNamespace_ = ReadLinkTarget(AT_FDCWD, "/proc/self/ns/mnt");

  // Without a bus the guard keeps to the system policy and connects again later.
  bus_.Open(options_.busAddress);

  appliedGeneration_ = policy_.Generation();
  appliedWidenings_ = policy_.Widenings();
  RunKillPass();
  TellStatus();
  if (onReady) onReady();
  return true;
}

void GuardManager::WatchConfig() {
  if (!inotifyFd_.valid()) return;
  if (configWatch_ < 0) {
    configWatch_ = ::inotify_add_watch(inotifyFd_.get(), options_.configDir.c_str(), kConfigEvents);
  }
  // The drop-in folders may come and go: asking again for a watch held changes nothing.
  dropInWatch_ = ::inotify_add_watch(inotifyFd_.get(),
                                     (options_.configDir + "/blacklist.d").c_str(), kConfigEvents);
  auditWatch_ = ::inotify_add_watch(inotifyFd_.get(), (options_.configDir + "/audit.d").c_str(),
                                    kConfigEvents);
}

void GuardManager::LoadPolicy() {
  keeper_.Load();
}

// No folder, no watch on it: it is looked for again every few seconds until it is there.
void GuardManager::RetryWhileFolderMissing() {
  if (!keeper_.FolderMissing() || reloadArmed_ || !reloadTimer_.valid()) return;
  ArmTimer(reloadTimer_.get(), kMissingFolderRetrySeconds, 0, false);
  reloadArmed_ = true;
}

std::vector<std::string> GuardManager::Warnings() const {
  std::vector<std::string> warnings;
  if (!keeper_.Warning().empty()) warnings.push_back(keeper_.Warning());
  if (fallback_)
    warnings.push_back("no exec permission events: programs are not refused before they start");
  return warnings;
}

// The answering thread decides from this table from its next read on.
void GuardManager::PublishPolicy() {
  publishedGeneration_ = policy_.Generation();
  if (answers_.Running()) answers_.Publish(policy_.Table());
}

// What a change of the policy costs: the ignore marks of files allowed before, the
// connector's names, and one kill pass over what runs already.
void GuardManager::ApplyPolicyChange() {
  if (policy_.Generation() == appliedGeneration_) return;
  appliedGeneration_ = policy_.Generation();
  appliedWidenings_ = policy_.Widenings();
  PublishPolicy();
  exec_.DropIgnoreMarks();
  exec_.SetIgnoreMarksAllowed(ProtectedHardlinksOn());
  systemNames_.Assign(policy_.SystemNames(), backend_);
  connector_.SetNames(systemNames_);
  RunKillPass();
}

// A user's list changed, before the caller is answered: a file that skips the question
// may be listed for that user now. The system names are as they were, and with them the
// connector's names and what the kill pass ends: a user's names apply to that user's
// execs only.
void GuardManager::ApplyUserListChange() {
  appliedGeneration_ = policy_.Generation();
  PublishPolicy();
  if (policy_.Widenings() == appliedWidenings_) return;
  appliedWidenings_ = policy_.Widenings();
  exec_.DropIgnoreMarks();
}

GuardDetails GuardManager::Details() const {
  const ExecAnswerCounts counts = answers_.Counts();
  GuardDetails details;
  details.policyId = keeper_.PolicyId();
  details.files = keeper_.Files();
  details.refusals = counts.refused;
  details.auditNames = static_cast<std::uint32_t>(policy_.AuditCount());
  details.contentRules = static_cast<std::uint32_t>(policy_.ContentRuleCount());
  details.auditRecords = auditedStarts_;
  details.eventsRead = counts.eventsRead;
  details.ignoreMarks = exec_.IgnoreMarks();
  return details;
}

// One line for `systemctl status`: how the guard enforces and what. Said again when the
// policy or a user's list changed.
std::string GuardManager::StatusLine() const {
  const std::string mode = EnforcementMode();
  std::string line = mode == kGuardModePermissionEvents ? "refusing listed programs before they run"
                     : mode == "connector"
                         ? "ending listed programs as they start (no permission events)"
                         : "ending listed programs once a second (no permission events)";
  line += "; " + std::to_string(policy_.SystemCount()) + " names from " +
          std::to_string(keeper_.Files().size()) + " files";
  const std::size_t users = policy_.UserListCount();
  if (users > 0) line += ", " + std::to_string(users) + " users' lists";
  if (!keeper_.PolicyId().empty()) line += "; policy " + keeper_.PolicyId().substr(0, 12);
  return line;
}

void GuardManager::TellStatus() {
  statusGeneration_ = policy_.Generation();
  if (!onStatus) return;
  std::string line = StatusLine();
  if (line == lastStatus_) return;
  lastStatus_ = line;
  onStatus(line);
}

std::string GuardManager::EnforcementMode() const {
  if (!fallback_) return "permission-events";
  return connector_.IsOpen() ? "connector" : "scan";
}

void GuardManager::RunKillPass() {
  RunNamePass();
  EndRunningContentCopies();
}

void GuardManager::RunNamePass() {
  if (policy_.SystemCount() > 0) killPass_.Run(systemNames_);
}

// Ordinary users' processes whose program file has the content of a rule, already
// running when the guard starts or the rules change.
void GuardManager::EndRunningContentCopies() {
  vivuve::EndRunningContentCopies(policy_, backend_, answers_.Digests());
}

void GuardManager::HandleInotify() {
  alignas(inotify_event) char buffer[4096];
  bool any = false;
  while (true) {
    const ssize_t n = ::read(inotifyFd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_IGNORED) != 0) {
        if (event->wd == configWatch_) configWatch_ = -1;
        if (event->wd == dropInWatch_) dropInWatch_ = -1;
        if (event->wd == auditWatch_) auditWatch_ = -1;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (any && !reloadArmed_ && reloadTimer_.valid()) {
    ArmTimer(reloadTimer_.get(), 0, kReloadDelayNs, false);
    reloadArmed_ = true;
  }
}

// Each mount that cannot be marked is told of once, not at every change of the mount
// table.
void GuardManager::ReportMarkProblems(const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) {
    if (!reportedMarkProblems_.insert(problem).second) continue;
    std::fprintf(stderr, "vivuve-guard: not marked: %s\n", problem.c_str());
  }
}

void GuardManager::HandleMountsChanged() {
  if (options_.markDirs.empty() && exec_.IsOpen()) {
    std::vector<std::string> problems;
    exec_.MarkMountedFileSystems(problems);
    ReportMarkProblems(problems);
    std::printf("vivuve-guard: marks renewed\n");
    std::fflush(stdout);
  }
}

// What the answering thread answered: refusals recorded, allowed files that may skip the
// question marked, every descriptor closed. A file allowed under an older table is not
// marked: a list may name it now.
void GuardManager::HandleAnswered() {
  answers_.TakeAnswered(answered_);
  const auto now = RefusalRateLimit::Clock::now();
  for (AnsweredExec& exec : answered_) {
    if (!exec.allowed) {
      WriteRefusal(exec, now);
    } else if (exec.verdict == GuardVerdict::AllowAudited) {
      ++auditedStarts_;
      WriteAudited(exec, now);
    } else if (!exec.name.empty() && exec.widenings == policy_.Widenings() &&
               !policy_.ListedForAnyone(exec.name) &&
               (exec.contentChecked || policy_.ContentRuleCount() == 0)) {
      // With rules by content, only a file whose content was checked may skip the
      // question: root's starts are not checked.
      exec_.MaybeIgnoreMark(exec.file.get(), exec.path);
    }
  }
  answered_.clear();
  // Refusals the full queue kept from this loop are counted as left out.
  const std::uint64_t unhanded = answers_.Counts().unhanded;
  if (unhanded > unhandedRecorded_) {
    WriteGuardLeftOut(GuardLeftOutRecord{true, 0, {}, unhanded - unhandedRecorded_});
    unhandedRecorded_ = unhanded;
  }
  if ((rateLimit_.Counting() || auditRateLimit_.Counting()) && !leftOutArmed_ &&
      leftOutTimer_.valid()) {
    ArmTimer(leftOutTimer_.get(), 1, 0, false);
    leftOutArmed_ = true;
  }
}

void GuardManager::WriteRefusal(AnsweredExec& exec, RefusalRateLimit::Clock::time_point now) {
  WriteRecord(exec, now, rateLimit_);
}

// A start let through that the audit names list: recorded as one that would have been
// refused, under limits of its own so that audited starts never crowd out refusals.
void GuardManager::WriteAudited(AnsweredExec& exec, RefusalRateLimit::Clock::time_point now) {
  WriteRecord(exec, now, auditRateLimit_);
}

void GuardManager::WriteRecord(AnsweredExec& exec, RefusalRateLimit::Clock::time_point now,
                               RefusalRateLimit& limit) {
  std::uint64_t leftOutBefore = 0;
  if (!limit.Admit(exec.uid, exec.name, now, leftOutBefore)) return;
  GuardRefusalRecord record;
  record.name = std::move(exec.name);
  record.pid = exec.pid;
  record.uid = exec.uid;
  record.path = std::move(exec.path);
  switch (exec.verdict) {
    case GuardVerdict::RefuseUser:
      record.reason = GuardRefusalReason::UserList;
      break;
    case GuardVerdict::RefuseNameUnreadable:
      record.reason = GuardRefusalReason::NameUnreadable;
      break;
    case GuardVerdict::AllowAudited:
      record.reason = GuardRefusalReason::Audit;
      break;
    case GuardVerdict::RefuseContent:
      record.reason = GuardRefusalReason::ContentRule;
      break;
    case GuardVerdict::RefuseContentUnchecked:
      record.reason = GuardRefusalReason::ContentUnchecked;
      break;
    case GuardVerdict::Allow:
    case GuardVerdict::RefuseSystem:
      record.reason = GuardRefusalReason::SystemPolicy;
      break;
  }
  if (!exec.digest.empty()) record.rule = kContentRulePrefix + exec.digest;
  // The process waits in its exec or has just been refused it: its namespace is still
  // there to compare, and reading the link takes no lock of the process.
  if (!ownMountNamespace_.empty()) {
    const std::string nsPath = "/proc/" + std::to_string(exec.pid) + "/ns/mnt";
    if (const std::string link = ReadLinkTarget(AT_FDCWD, nsPath.c_str()); !link.empty()) {
      record.otherMountNamespace = ownMountNamespace_ != link;
    }
  }
  record.leftOut = leftOutBefore;
  WriteGuardRefusal(record);
  // The refused user hears why, at the same rate as the records.
  if (record.reason == GuardRefusalReason::SystemPolicy) {
    bus_.TellRefused(record.uid, record.name, kGuardRefusedBySystemPolicy);
  } else if (record.reason == GuardRefusalReason::UserList) {
    bus_.TellRefused(record.uid, record.name, kGuardRefusedByUserList);
  } else if (record.reason == GuardRefusalReason::ContentRule) {
    bus_.TellRefused(record.uid, record.name, kGuardRefusedByContentRule);
  }
}

// The refusals a loop left unwritten are counted once their second has passed.
void GuardManager::WriteLeftOut() {
  DrainTimer(leftOutTimer_.get());
  leftOutArmed_ = false;
  const auto now = RefusalRateLimit::Clock::now();
  for (const GuardLeftOutRecord& record : rateLimit_.TakeLeftOut(now)) WriteGuardLeftOut(record);
  for (GuardLeftOutRecord& record : auditRateLimit_.TakeLeftOut(now)) {
    record.audit = true;
    WriteGuardLeftOut(record);
  }
  if (rateLimit_.Counting() || auditRateLimit_.Counting()) {
    ArmTimer(leftOutTimer_.get(), 1, 0, false);
    leftOutArmed_ = true;
  }
}

std::string GuardManager::CountsLine() const {
  const ExecAnswerCounts counts = answers_.Counts();
  return "vivuve-guard: counts events=" + std::to_string(counts.eventsRead) +
         " allowed=" + std::to_string(counts.allowed) +
         " refused=" + std::to_string(counts.refused) +
         " ignore-marks=" + std::to_string(exec_.IgnoreMarks());
}

int GuardManager::Run() {
  enum Source {
    kAnswered,
    kSignals,
    kInotify,
    kReload,
    kMounts,
    kConnector,
    kTick,
    kLeftOut,
    kBus,
    kSources
  };
  while (true) {
    pollfd fds[kSources];
    const auto set = [&](Source source, int fd, short events) {
      fds[source] = pollfd{fd, events, 0};
    };
    const auto now = std::chrono::steady_clock::now();
    const bool answeredRests = answeredRestUntil_ > now;
    const bool connectorRests = connectorRestUntil_ > now;
    set(kAnswered, answeredRests ? -1 : answers_.QueueDescriptor(), POLLIN);
    set(kSignals, signalFd_.get(), POLLIN);
    set(kInotify, inotifyFd_.get(), POLLIN);
    set(kReload, reloadTimer_.get(), POLLIN);
    set(kMounts, mountInfo_.get(), POLLPRI);
    set(kConnector, connector_.IsOpen() && !connectorRests ? connector_.Descriptor() : -1, POLLIN);
    set(kTick, tickTimer_.get(), POLLIN);
    set(kLeftOut, leftOutTimer_.get(), POLLIN);
    set(kBus, bus_.Descriptor(), bus_.Events());
    const int ready =
        ::poll(fds, kSources,
               PollTimeoutMs(bus_.TimeoutMs(), now, {answeredRestUntil_, connectorRestUntil_}));
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "vivuve-guard: poll: %s\n", std::strerror(errno));
      return 1;
    }
    if (fds[kAnswered].revents != 0) {
      HandleAnswered();
      answeredRestUntil_ = std::chrono::steady_clock::now() + kAnsweredRest;
    }

    if (fds[kSignals].revents != 0) {
      signalfd_siginfo info{};
      bool stop = false;
      bool reloadAsked = false;
      while (::read(signalFd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGUSR1) {
          std::printf("%s\n", CountsLine().c_str());
          std::fflush(stdout);
        } else if (info.ssi_signo == SIGHUP) {
          reloadAsked = true;
        } else {
          stop = true;
        }
      }
      if (stop) break;
      // A reload asked for (systemctl reload): at once, as if the files had changed.
      if (reloadAsked) {
        std::printf("vivuve-guard: reload asked for\n");
        std::fflush(stdout);
        WatchConfig();
        LoadPolicy();
        ApplyPolicyChange();
        RetryWhileFolderMissing();
      }
    }
    if (fds[kInotify].revents != 0) HandleInotify();
    if (fds[kReload].revents != 0) {
      DrainTimer(reloadTimer_.get());
      reloadArmed_ = false;
      WatchConfig();
      LoadPolicy();
      ApplyPolicyChange();
      RetryWhileFolderMissing();
    }
    if (fds[kMounts].revents != 0) HandleMountsChanged();
    if (fds[kConnector].revents != 0) {
      if (!connector_.HandleEvents()) RunKillPass();
      if (!fallback_) {
        connectorRestUntil_ = std::chrono::steady_clock::now() + kConnectorRest;
        // A process gone before its name was read may have forked first, and what it
        // forked runs on under its name: one pass over every process ends that, a second
        // later (once for all that ended meanwhile), as the passes without permission
        // events do.
        if (connector_.TakeEndedUnread() && !passArmed_ && tickTimer_.valid()) {
          ArmTimer(tickTimer_.get(), 1, 0, false);
          passArmed_ = true;
        }
      }
    }
    if (fds[kLeftOut].revents != 0) WriteLeftOut();
    if (fds[kTick].revents != 0) {
      DrainTimer(tickTimer_.get());
      passArmed_ = false;
      // With permission events the pass is due only for what a process the connector
      // named may have forked, and the connector knows names, not contents.
      if (fallback_) {
        RunKillPass();
      } else {
        RunNamePass();
      }
    }
    // Last, after this turn's permission events were answered; it also connects again
    // once the time for that has come.
    bus_.Process(kBusMessagesPerTurn);
    // Lists that left with their connections: what they refused runs again.
    if (policy_.Generation() != publishedGeneration_) PublishPolicy();
    if (policy_.Generation() != statusGeneration_) TellStatus();
  }
  answers_.Stop();
  HandleAnswered();
  std::printf("%s\n", CountsLine().c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace vivuve
