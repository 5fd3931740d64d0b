// The decisions of one watch cycle that need no window: the kill pass over the
// blacklist, and the texts the cycle shows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ListedProcessEnder.h"
#include "ProcessBackend.h"

namespace vivuve {

// The kill pass and the display snapshot of one cycle.
//
// One snapshot is taken first and shared by all entries: every process it lists under a
// blacklisted name (the name it shows or the name of its executable file) is ended in one
// go through ListedProcessEnder: each through the identity-checked termination, signalled
// as soon as the walk reads it (ProcessBackend::TerminateAhead), without waiting for one
// before the next, their ends awaited together within EndWait in all,
// and where a process of an entry runs on, the service of that entry's name asked to
// stop, once per entry. Protected names on the blacklist and this program itself are
// never acted on. When anything was done, one more snapshot finds newcomers (children
// forked meanwhile, programs started again; a process already terminated in this pass
// that is still listed while it ends is not one) and they are ended the same way, within
// what is left of EndWait, and so on while a snapshot finds newcomers (a fork chain: each
// generation forks and exits), at most kMaxRounds snapshots; a process that runs on is
// tried again in the round after. The last snapshot, taken after all terminations, is
// the one displayed. When nothing was done, the first snapshot is the one displayed.
class KillPass {
 public:
  // The backend the passes act through (the program's active one unless told) and the
  // program their records name (the tray program's unless told).
  void UseBackend(ProcessBackend& backend) { backend_ = &backend; }
  void RecordAs(std::string program) { ender_.RecordAs(std::move(program)); }

  // Runs the pass over `names`, worked out when the list last changed: takes a snapshot
  // and ends what the list names (a list with nothing acted on ends nothing). True when a
  // process was terminated or a stop request sent.
  bool Run(const ListedNames& names);
  // The same over `blacklist`, whose names are worked out here when it differs from the
  // last one given.
  bool Run(const std::vector<std::string>& blacklist);

  // The last snapshot of the last pass, for display: `procList` keeps its records when
  // that snapshot listed none; `startTimes`, where given, gets each record's start time.
  void CopySnapshot(TProcInfoList& procList, ProcessStartTimes* startTimes = nullptr) const;

  // The pass for one blacklist entry alone, as Run does it for each: ends every process
  // of that name in a fresh snapshot, then the newcomers of one more. True when a
  // process was terminated or a stop request was sent.
  bool RunForEntry(const std::string& name);

  // After a start trigger ended the processes `ended` (PID and start time of each), ends
  // every other process that `names` names, in rounds as Run does, without waiting for
  // their ends: the children those forked before their ends, generations of a fork chain.
  // True when a process was terminated or a stop request was sent.
  bool EndTheRest(const ListedNames& names,
                  const std::vector<std::pair<std::uint32_t, std::uint64_t>>& ended);

  // How long one pass waits in all for the processes it terminated to end.
  static constexpr std::chrono::milliseconds kEndWait{100};
  // At most this many snapshots look for processes still to end in one pass.
  static constexpr int kMaxRounds = 64;

  // Told of each process a pass is about to terminate, before it is (the start triggers
  // learn where such programs start from).
  std::function<void(const TProcInfo&)> onListedRunning;

 private:
  struct Round {
    bool acted = false;     // a process was terminated or a stop request was sent
    bool foundNew = false;  // a process not tried before in this pass was listed
  };
  ProcessBackend& Backend() const {
    return backend_ != nullptr ? *backend_ : ActiveProcessBackend();
  }
  // What a pass with nothing to act on does: Run still takes the snapshot to display,
  // RunForEntry takes none.
  enum class WhenNoneActedOn { TakeSnapshot, Return };
  // One pass over `names`: the snapshot whose listed processes are ended as the walk
  // reads them, then the rounds that end them and their newcomers.
  bool Pass(const ListedNames& names, WhenNoneActedOn whenNone);
  // Takes a snapshot; with `endAhead`, each process it names that is still to end is
  // signalled as the walk reads it.
  bool TakeSnapshot(const ListedNames* endAhead = nullptr);
  // The index of the entry that names `entry` when it is still to end in this pass.
  std::optional<std::size_t> EntryToEnd(const ListedNames& names, const SnapshotEntry& entry) const;
  Round EndListedProcesses(const ListedNames& names,
                           std::chrono::steady_clock::time_point waitUntil);
  bool EndInRounds(const ListedNames& names, std::chrono::steady_clock::time_point waitUntil);

  ProcessBackend* backend_ = nullptr;
  std::vector<SnapshotEntry> snapshot_;  // reused between cycles, strings included
  std::size_t snapshotSize_ = 0;
  ListedNames blacklistNames_;  // of Run over a list, or over names made for another backend
  ListedNames entryNames_;      // of RunForEntry
  ListedProcessEnder ender_;
  std::vector<KillTarget> targets_;
  std::vector<EndOutcome> outcomes_;
  // PID and start time of the processes ended in this pass, sorted.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> ended_;
  // ... of every process tried in this pass, and of those that ran on when tried a
  // second time, each sorted.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> tried_;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> refusedAgain_;
};

}  // namespace vivuve
