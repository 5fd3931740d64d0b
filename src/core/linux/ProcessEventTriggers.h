// The start trigger of root (or CAP_NET_ADMIN): the kernel's process events connector
// reports every exec and every name change on the machine with its PID.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ListedProcessEnder.h"
#include "ProcessNames.h"
#include "UniqueFd.h"
#include "WatchCycle.h"

namespace vivuve {

class ProcessEventTriggers {
 public:
  // Listens to the connector. False without the right to (bind or the kernel's answer
  // says so), without a word.
  bool Open();
  void Close();
  bool IsOpen() const { return fd_.valid(); }
  int Descriptor() const { return fd_.get(); }

  // The backend its ends act through (the program's active one unless told) and the
  // program its records name (the tray program's unless told); the names SetNames is
  // given are worked out with the same backend.
  void UseBackend(ProcessBackend& backend);
  void RecordAs(const std::string& program);

  // The names that count, kept as given: the socket filter lets in the execs and name
  // changes into the entries acted on.
  void SetNames(const ListedNames& names);

  // Reads a part of what is queued, checks each process named (once per read, however
  // many events name it) and ends the listed ones through the shared kill path. When it
  // ended any, walks of every process then end the rest of their names (what they forked
  // before their ends), each recorded. False when the kernel dropped events; then one
  // kill pass over the whole blacklist is due.
  bool HandleEvents();

  // HandleEvents in two parts, for a reader on a thread of its own. Sift (on that thread)
  // reads a part of what is queued and keeps the PIDs of the processes whose names are
  // listed; true when it kept any or events were lost. HandleSifted checks and ends the
  // kept ones as HandleEvents would, at most as many as one read of HandleEvents names;
  // `more` tells that some are left for the next turn.
  bool Sift();
  bool HandleSifted(bool& more);
  // How many PIDs Sift keeps at most until HandleSifted takes them; past that they are
  // dropped and count as lost events (one pass over the whole blacklist then).
  void LimitKept(std::size_t count) { maxKept_ = count; }
  static constexpr std::size_t kMaxKeptPids = 4096;

  std::uint64_t EventsRead() const { return events_.load(std::memory_order_relaxed); }

  // True when, since the last call, HandleEvents found a process an event named already
  // ended: what it forked before its end may run on under its name, unseen.
  bool TakeEndedUnread() { return std::exchange(endedUnread_, false); }

 private:
  void CheckProcess(std::uint32_t pid);
  bool EndStarted(bool complete);

  UniqueFd fd_;
  UniqueFd procFd_;
  ProcessBackend* backend_ = nullptr;
  ProcessBackend& Backend() const {
    return backend_ != nullptr ? *backend_ : ActiveProcessBackend();
  }
  ListedNames listed_;
  ListedProcessEnder ender_;
  std::atomic<std::uint64_t> events_ = 0;
  std::mutex siftLock_;              // what Sift shares with the rest
  ListedNames siftListed_;           // listed_, for Sift
  std::vector<std::uint32_t> kept_;  // PIDs Sift found listed, not yet taken
  std::size_t maxKept_ = kMaxKeptPids;
  bool keptLost_ = false;  // the kernel dropped events Sift would have read, or kept_ was full
  std::vector<std::uint32_t> siftPids_;
  ProcessNames siftNames_;
  char siftStatBuffer_[1024];
  std::vector<std::uint32_t> pids_;     // named by the events of one read, each once
  std::vector<SnapshotEntry> started_;  // listed processes seen in one read
  std::vector<KillTarget> targets_;
  std::vector<EndOutcome> outcomes_;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> tried_;  // PID and start time of started_
  KillPass rest_;                                               // ends what the started ones forked
  bool endedUnread_ = false;  // a process named ended before HandleEvents read it
  ProcessNames names_;
  char statBuffer_[1024];
};

}  // namespace vivuve
