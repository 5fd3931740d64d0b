/*
 * Decides when a file's digest may be kept, and holds the kept digests in a map that several
 * threads share. A reader asks MayKeepDigest, with the time its read began, before it calls Store;
 * lookups go through Find. Each of Find, Store and Clear takes the one mutex for its whole work.
 */
#include "ContentChecks.h"

namespace vivuve {

bool MayKeepDigest(const ContentKey& key, std::int64_t readStartSeconds,
                   std::int64_t readStartNanoseconds) {
  // Both times must be a whole second behind the read's start.
  const auto olderBySecond = [&](std::int64_t seconds, std::int64_t nanoseconds) {
    // Reading starts at 100 s 500 ns: a stamp of 99 s 400 ns passes (99 + 1 == 100 and 400 <=
    // 500), 99 s 600 ns fails, and any stamp in second 98 or earlier passes.
    return seconds + 1 < readStartSeconds ||
           (seconds + 1 == readStartSeconds && nanoseconds <= readStartNanoseconds);
  };
  return olderBySecond(key.changeSeconds, key.changeNanoseconds) &&
         olderBySecond(key.modifySeconds, key.modifyNanoseconds);
}

std::optional<std::string> ContentDigestCache::Find(const ContentKey& key) const {
  const std::lock_guard lock(mutex_);
  const auto it = digests_.find(key);
  if (it == digests_.end()) return std::nullopt;
  return it->second;
}

void ContentDigestCache::Store(const ContentKey& key, std::string digest) {
  const std::lock_guard lock(mutex_);
  // A full map is emptied as a whole rather than losing one entry, so it never holds more than
  // kMaxEntries digests.
  if (digests_.size() >= kMaxEntries) digests_.clear();
  digests_[key] = std::move(digest);
}

void ContentDigestCache::Clear() {
  const std::lock_guard lock(mutex_);
  digests_.clear();
}

}  // namespace vivuve
