// The process events connector: every exec and name change on the machine, with its
// PID. A listed process is ended through the shared kill path as soon as it is seen.
#include "ProcessEventTriggers.h"

#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

#include "ConnectorEventFilter.h"
#include "ProcPaths.h"
#include "ProcStat.h"
#include "ProcessBackend.h"
#include "WatchCycle.h"

namespace vivuve {

namespace {

// Messages read in one go; the rest wait for the next turn of the event loop. Each
// process they name is checked once per read, so a process renaming itself in a loop
// costs one check per read, not one per rename.
constexpr int kMaxMessagesPerRead = 256;
// How long the connector may take to confirm that it listens.
constexpr std::chrono::milliseconds kListenAckWait(500);

bool SendListen(int socketFd, proc_cn_mcast_op op) {
  alignas(nlmsghdr) char buffer[NLMSG_SPACE(sizeof(cn_msg) + sizeof(std::uint32_t))] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(buffer);
  header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(std::uint32_t));
  header->nlmsg_type = NLMSG_DONE;
  auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
  message->id.idx = CN_IDX_PROC;
  message->id.val = CN_VAL_PROC;
  message->len = sizeof(std::uint32_t);
  const std::uint32_t value = op;
  std::memcpy(message->data, &value, sizeof value);
  return ::send(socketFd, buffer, header->nlmsg_len, 0) == static_cast<ssize_t>(header->nlmsg_len);
}

// Only execs and name changes into listed names reach the program (see
// BuildConnectorEventFilter). Without the filter every event arrives and the others are
// skipped here.
void AttachEventFilter(int socketFd, const std::vector<std::string>& names) {
  const std::vector<sock_filter> code = BuildConnectorEventFilter(names);
  const sock_fprog program{static_cast<unsigned short>(code.size()),
                           const_cast<sock_filter*>(code.data())};
  ::setsockopt(socketFd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

// Reads the pending messages, at most `maxMessages` of them; false when messages were
// lost.
template <typename Handle>
bool ReadConnector(int socketFd, Handle&& handle, int maxMessages = INT_MAX) {
  alignas(nlmsghdr) char buffer[8192];
  bool complete = true;
  for (int read = 0; read < maxMessages; ++read) {
    const ssize_t n = ::recv(socketFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {
        complete = false;
        continue;
      }
      return complete;
    }
    if (n == 0) return complete;
    int left = static_cast<int>(n);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_NOOP) continue;
      if (NLMSG_PAYLOAD(header, 0) < sizeof(cn_msg)) continue;
      const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(header));
      if (message->id.idx != CN_IDX_PROC || message->id.val != CN_VAL_PROC) continue;
      const std::size_t available =
          std::min<std::size_t>(message->len, NLMSG_PAYLOAD(header, 0) - sizeof(cn_msg));
      proc_event event{};
      std::memcpy(&event, message->data, std::min(available, sizeof event));
      handle(static_cast<const proc_event&>(event));
    }
  }
  return complete;
}

// The PID an exec or a main thread's name change names, into `pids`.
void CollectPid(const proc_event& event, std::vector<std::uint32_t>& pids) {
  if (event.what == proc_event::PROC_EVENT_EXEC) {
    pids.push_back(static_cast<std::uint32_t>(event.event_data.exec.process_tgid));
  } else if (event.what == proc_event::PROC_EVENT_COMM &&
             event.event_data.comm.process_pid == event.event_data.comm.process_tgid) {
    // Only the main thread's name is the process's name.
    pids.push_back(static_cast<std::uint32_t>(event.event_data.comm.process_tgid));
  }
}

void SortUnique(std::vector<std::uint32_t>& pids) {
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
}

// One read of the process's stat: its name and its start time, the identity the
// termination checks, come from the same read. True, with `entry` filled in, when the
// process runs and `listed` names it; `ended`, when given, tells that it ran no more.
bool ReadListedProcess(int procFd, std::uint32_t pid, const ListedNames& listed,
                       ProcessNames& names, char (&statBuffer)[1024], SnapshotEntry& entry,
                       bool* ended = nullptr) {
  if (pid == 0 || pid > 0x7FFFFFFF) return false;
  const std::string pidText = std::to_string(pid);
  PidPathBuffer path;
  ProcStat stat;
  if (!ReadProcStat(procFd, PidPath(pidText, "stat", path), statBuffer, stat) ||
      !IsRunningProcess(stat)) {
    if (ended != nullptr) *ended = true;
    return false;
  }
  if ((stat.flags & kProcessFlagKernelThread) != 0) return false;
  ProcessNameReader(procFd).Read(pidText, stat, names);
  entry.info.Size = kSnapshotEntrySize;
  entry.info.ProcessID = pid;
  entry.info.ParentProcessID = stat.ppid;
  entry.info.BasePriority = static_cast<std::uint32_t>(stat.priority);
  entry.info.ThreadCount = stat.numThreads;
  entry.info.ExeName = names.shown;
  if (names.file != names.shown) entry.fileName = names.file;
  entry.startedAsName = names.startedAs;
  entry.startTime = stat.startTime;
  return listed.EntryNaming(entry).has_value();
}

}  // namespace

// Without the right to listen, bind() or the kernel's answer to the listen request
// says so; then the folder watches are used, without a word.
bool ProcessEventTriggers::Open() {
  if (fd_.valid()) return true;
  UniqueFd fd(::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR));
  if (!fd.valid()) return false;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = CN_IDX_PROC;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  // Room for a burst of starts; past it the kernel says ENOBUFS and every name is tried.
  const int size = 4 << 20;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  // Only execs and name changes into listed names wake the program: the kernel drops
  // every other event (forks and exits are most of them) before it is queued. Without
  // the filter all events arrive and the others are skipped here.
  AttachEventFilter(fd.get(), listed_.ActedOnEntries());
  if (!SendListen(fd.get(), PROC_CN_MCAST_LISTEN)) return false;
  UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!procFd.valid()) return false;

  const auto deadline = std::chrono::steady_clock::now() + kListenAckWait;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{fd.get(), POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    std::optional<bool> acknowledged;
    ReadConnector(fd.get(), [&](const proc_event& event) {
      if (event.what == proc_event::PROC_EVENT_NONE) acknowledged = event.event_data.ack.err == 0;
    });
    if (acknowledged) {
      if (!*acknowledged) {
        SendListen(fd.get(), PROC_CN_MCAST_IGNORE);
        return false;
      }
      fd_ = std::move(fd);
      procFd_ = std::move(procFd);
      return true;
    }
  }
}

void ProcessEventTriggers::Close() {
  if (fd_.valid()) SendListen(fd_.get(), PROC_CN_MCAST_IGNORE);
  fd_.reset();
  procFd_.reset();
}

void ProcessEventTriggers::UseBackend(ProcessBackend& backend) {
  backend_ = &backend;
  rest_.UseBackend(backend);
}

void ProcessEventTriggers::RecordAs(const std::string& program) {
  ender_.RecordAs(program);
  rest_.RecordAs(program);
}

void ProcessEventTriggers::SetNames(const ListedNames& names) {
  listed_ = names;
  if (fd_.valid()) AttachEventFilter(fd_.get(), listed_.ActedOnEntries());
  const std::lock_guard lock(siftLock_);
  siftListed_ = listed_;
}

bool ProcessEventTriggers::HandleEvents() {
  pids_.clear();
  // A burst of starts is taken in parts: the rest stays queued and wakes the program
  // again, so its window is not held up for the whole burst.
  const bool complete = ReadConnector(
      fd_.get(),
      [&](const proc_event& event) {
        events_.fetch_add(1, std::memory_order_relaxed);
        if (!listed_.NoneActedOn()) CollectPid(event, pids_);
      },
      kMaxMessagesPerRead);
  SortUnique(pids_);
  return EndStarted(complete);
}

bool ProcessEventTriggers::Sift() {
  siftPids_.clear();
  const std::lock_guard lock(siftLock_);
  const bool complete = ReadConnector(
      fd_.get(),
      [&](const proc_event& event) {
        events_.fetch_add(1, std::memory_order_relaxed);
        if (!siftListed_.NoneActedOn()) CollectPid(event, siftPids_);
      },
      kMaxMessagesPerRead);
  SortUnique(siftPids_);
  bool kept = !complete;
  keptLost_ = keptLost_ || !complete;
  for (const std::uint32_t pid : siftPids_) {
    SnapshotEntry entry;
    if (ReadListedProcess(procFd_.get(), pid, siftListed_, siftNames_, siftStatBuffer_, entry)) {
      if (kept_.size() < maxKept_) {
        kept_.push_back(pid);
      } else {
        keptLost_ = true;
      }
      kept = true;
    }
  }
  return kept;
}

bool ProcessEventTriggers::HandleSifted(bool& more) {
  bool complete = true;
  pids_.clear();
  {
    const std::lock_guard lock(siftLock_);
    const std::size_t taken = std::min<std::size_t>(kept_.size(), kMaxMessagesPerRead);
    pids_.assign(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(taken));
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(taken));
    more = !kept_.empty();
    complete = !std::exchange(keptLost_, false);
  }
  SortUnique(pids_);
  return EndStarted(complete);
}

// Checks the processes of pids_ again and ends the listed ones.
bool ProcessEventTriggers::EndStarted(bool complete) {
  started_.clear();
  for (const std::uint32_t pid : pids_) CheckProcess(pid);
  if (started_.empty()) return complete;

  // All that started are ended together and not waited for: no snapshot follows here
  // that could list them again, and a burst of starts must not hold up the program's
  // window for the end of each.
  targets_.clear();
  for (const SnapshotEntry& entry : started_) {
    targets_.push_back(KillTarget{&entry, *listed_.EntryNaming(entry)});
  }
  ProcessBackend& backend = Backend();
  {
    KillCycleScope cycle(backend);
    ender_.End(backend, targets_, listed_, std::chrono::milliseconds(0), outcomes_);
  }
  // Children they forked before their ends run on under the same names, and so does a
  // fork chain's next generation: walks of every process end those until one finds none.
  tried_.clear();
  for (const SnapshotEntry& entry : started_) {
    tried_.emplace_back(entry.info.ProcessID, entry.startTime);
  }
  rest_.EndTheRest(listed_, tried_);
  return complete;
}

// A listed process is kept in started_.
void ProcessEventTriggers::CheckProcess(std::uint32_t pid) {
  SnapshotEntry entry;
  bool ended = false;
  if (!ReadListedProcess(procFd_.get(), pid, listed_, names_, statBuffer_, entry, &ended)) {
    endedUnread_ = endedUnread_ || ended;
    return;
  }
  started_.push_back(std::move(entry));
}

}  // namespace vivuve
