/*
 * Builds the notice text for a start the system guard refused, and limits how often each name gets
 * one. Admit keeps the last time each name was shown in shown_. It refuses a name seen within
 * kInterval, and it adds a new name only after expired entries are purged from a full table.
 */
#include "RefusalNoticeLimit.h"

#include <iterator>

#include "SystemGuardBusContract.h"

namespace vivuve {

std::string GuardRefusalNotice(const std::string& name, const std::string& source) {
  std::string why = source;
  if (source == kGuardRefusedBySystemPolicy) {
    why = "system policy";
  } else if (source == kGuardRefusedByUserList) {
    why = "your blacklist";
  } else if (source == kGuardRefusedByContentRule) {
    why = "a content rule";
  }
  return name + " was stopped before it started: " + why;
}

bool RefusalNoticeLimit::Admit(const std::string& name, Clock::time_point now) {
  const auto it = shown_.find(name);
  if (it != shown_.end()) {
    if (now - it->second < kInterval) return false;
    it->second = now;
    return true;
  }
  if (shown_.size() >= kMaxNames) {
    for (auto entry = shown_.begin(); entry != shown_.end();) {
      entry = now - entry->second >= kInterval ? shown_.erase(entry) : std::next(entry);
    }
    // When all 256 held names were shown within the last 10 seconds, the new name is left out; no
    // entry is evicted for it.
    if (shown_.size() >= kMaxNames) return false;
  }
  shown_.emplace(name, now);
  return true;
}

}  // namespace vivuve
