// The thread that answers the kernel's exec permission events, and nothing else: it reads
// the events, decides from a fixed decision table and the process's user id, answers,
// and hands what it answered to the guard's main loop through a bounded queue. No bus
// message, journal write, close() of a user's file, file system served by a user or
// another process's memory stands between an event and its answer.
//
// While rules by content are in force, an exec its name lets through waits for its
// file's digest: known from an earlier read of the same unchanged file, or read by a
// second thread that takes the waiting files a part at a time in turns between users,
// and answers each when its read ends. The answering thread never reads a file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ContentChecks.h"
#include "GuardPolicy.h"
#include "Sha256.h"
#include "UniqueFd.h"

namespace vivuve {

// One exec the thread answered, for the main loop: the refusals it records, the allowed
// files it may ignore-mark. The event's descriptor comes along and is closed there.
struct AnsweredExec {
  UniqueFd file;
  bool allowed = false;
  GuardVerdict verdict = GuardVerdict::Allow;
  bool nameUnreadable = false;  // the file's path could not be read (longer than a page)
  std::string path;             // as the guard's mount namespace names it
  std::string name;             // its last part, the name the policy was asked about
  std::uint32_t pid = 0;
  std::uint32_t uid = 0;
  std::uint64_t widenings = 0;  // of the table it was decided from
  std::string digest;           // the content rule it matched (64 hexadecimal digits), if any
  bool contentChecked = false;  // its content was checked against the rules by content
};

struct ExecAnswerCounts {
  std::uint64_t eventsRead = 0;  // every event read, answered or not
  std::uint64_t allowed = 0;
  std::uint64_t refused = 0;
  std::uint64_t unhanded = 0;  // answered, but left out of a full queue (closed at once)
};

// Where an exec's user cannot be read (the process was killed meanwhile), the system
// names decide: no user has names of its own under this id.
inline constexpr std::uint32_t kUnknownExecUid = 0xFFFFFFFFu;

class ExecAnswerThread {
 public:
  // At most this many answered execs wait for the main loop; past that the thread closes
  // their descriptors itself and only counts them.
  static constexpr std::size_t kMaxQueued = 4096;

  ExecAnswerThread() = default;
  ~ExecAnswerThread();
  ExecAnswerThread(const ExecAnswerThread&) = delete;
  ExecAnswerThread& operator=(const ExecAnswerThread&) = delete;

  // Starts answering the events of `fanotifyFd` (kept open by the caller until Stop)
  // from `table`. With `watchdogUsec` > 0 the thread tells systemd WATCHDOG=1 from its
  // own loop, at least twice in that time, so that an answer that hangs stops the
  // pings. False when the thread or its descriptors could not be made.
  bool Start(int fanotifyFd, std::shared_ptr<const GuardDecisionTable> table,
             std::uint64_t watchdogUsec);
  void Stop();
  bool Running() const { return thread_.joinable(); }

  // The table the next events are decided from.
  void Publish(std::shared_ptr<const GuardDecisionTable> table);

  // Readable while answered execs wait for TakeAnswered.
  int QueueDescriptor() const { return queued_.get(); }
  // Moves every waiting answered exec into `out` (cleared first).
  void TakeAnswered(std::vector<AnsweredExec>& out);

  ExecAnswerCounts Counts() const;

  // Digests of files read for the rules by content.
  ContentDigestCache& Digests() { return cache_; }

 private:
  // An exec whose file is being read.
  struct ContentJob {
    AnsweredExec exec;
    ContentKey key;
    std::unique_ptr<Sha256> hash;
    std::uint64_t offset = 0;
    int restarts = 0;
    std::int64_t startSeconds = 0;  // when its read began, by the kernel's file time clock
    std::int64_t startNanoseconds = 0;
  };

  void Loop();
  void ContentLoop();
  // Reads the next part of the job's file; true when the whole file was read or the read
  // failed (`ok` says which).
  bool ReadPart(ContentJob& job, bool& ok);
  void FinishContent(ContentJob job, bool ok);
  static void DecideByName(const GuardDecisionTable& table, AnsweredExec& exec,
                           std::string_view name);
  static void DecideByContent(const GuardDecisionTable& table, AnsweredExec& exec,
                              const std::string& digest);
  void Answer(const AnsweredExec& exec);
  void AnswerReady(std::vector<AnsweredExec>& batch);
  void Hand(std::vector<AnsweredExec>& batch);
  std::shared_ptr<const GuardDecisionTable> CurrentTable();

  int fanotifyFd_ = -1;
  UniqueFd procFd_;
  UniqueFd stop_;    // eventfd: the thread ends
  UniqueFd queued_;  // eventfd: answered execs wait
  std::uint64_t watchdogUsec_ = 0;
  std::thread thread_;

  std::mutex tableMutex_;  // held only to copy or swap the pointer
  std::shared_ptr<const GuardDecisionTable> table_;

  std::mutex queueMutex_;  // held only to move entries in or out
  std::vector<AnsweredExec> queue_;

  ContentDigestCache cache_;
  std::mutex jobsMutex_;  // held only to push or take jobs
  TurnTakingJobs<ContentJob> jobs_;
  UniqueFd contentWake_;  // eventfd: a job was pushed
  std::thread contentThread_;

  std::atomic<std::uint64_t> eventsRead_{0};
  std::atomic<std::uint64_t> allowed_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::uint64_t> unhanded_{0};
};

}  // namespace vivuve
