// What the guard keeps while it checks programs by their content: the digests of files
// it has read (keyed by what every change of a file's content changes), and the files
// waiting to be read, taken in turns between users so that one user's many or large
// files never hold up another's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vivuve {

// A file as its content last changed: any write changes the size or the change time,
// and nobody but the kernel sets a change time.
struct ContentKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t changeSeconds = 0;
  std::int64_t changeNanoseconds = 0;
  std::int64_t modifySeconds = 0;
  std::int64_t modifyNanoseconds = 0;
  auto operator<=>(const ContentKey&) const = default;
};

// The kernel stamps change times from a clock that moves in ticks of a few milliseconds:
// a file written twice within one tick keeps its key. A digest is kept only when the
// file's last change is a second older than the read began (by the same clock), so that
// any later write stamps another time.
bool MayKeepDigest(const ContentKey& key, std::int64_t readStartSeconds,
                   std::int64_t readStartNanoseconds);

// Digests by key, at most kMaxEntries (then emptied and filled again); shared by the
// threads that look up and that read.
class ContentDigestCache {
 public:
  static constexpr std::size_t kMaxEntries = 16384;

  std::optional<std::string> Find(const ContentKey& key) const;
  void Store(const ContentKey& key, std::string digest);
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::map<ContentKey, std::string> digests_;
};

// Jobs of many users, handed out in turns: Next() gives the first job of the user after
// the one it gave last, so each user with work gets a turn (a part of a file) in every
// round. At most kMaxPerUser jobs of one user and kMaxJobs in all wait.
template <typename Job>
class TurnTakingJobs {
 public:
  static constexpr std::size_t kMaxPerUser = 256;
  static constexpr std::size_t kMaxJobs = 1024;

  // False (and `job` left as it was) when the user's or the whole queue is full.
  bool Push(std::uint32_t user, Job& job) {
    if (count_ >= kMaxJobs) return false;
    std::deque<Job>& jobs = users_[user];
    if (jobs.size() >= kMaxPerUser) return false;
    jobs.push_back(std::move(job));
    ++count_;
    return true;
  }

  bool Empty() const { return count_ == 0; }
  std::size_t Size() const { return count_; }

  // The job whose turn it is, and its user; nullptr when none waits. It stays first of
  // its user's until Finish().
  Job* Next(std::uint32_t& user) {
    if (count_ == 0) return nullptr;
    auto it = turn_ ? users_.upper_bound(*turn_) : users_.begin();
    if (it == users_.end()) it = users_.begin();
    turn_ = it->first;
    user = it->first;
    return &it->second.front();
  }

  // Takes out the first job of `user` (the one Next gave).
  Job Finish(std::uint32_t user) {
    auto it = users_.find(user);
    Job job = std::move(it->second.front());
    it->second.pop_front();
    --count_;
    if (it->second.empty()) users_.erase(it);
    return job;
  }

 private:
  std::map<std::uint32_t, std::deque<Job>> users_;  // only users with jobs
  std::optional<std::uint32_t> turn_;               // the user whose turn was last
  std::size_t count_ = 0;
};

}  // namespace vivuve
