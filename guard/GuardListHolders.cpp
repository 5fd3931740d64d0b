/*
 * Keeps two maps in step: holders_ gives each connection's user, and perUser_ counts the
 * connections of each user. MayHold checks the limits before Hold adds a connection, and both Hold
 * and Release change the two maps together.
 */
#include "GuardListHolders.h"

namespace vivuve {

std::optional<std::uint32_t> GuardListHolders::UserOf(const std::string& connection) const {
  const auto held = holders_.find(connection);
  if (held == holders_.end()) return std::nullopt;
  return held->second;
}

bool GuardListHolders::MayHold(const std::string& connection, std::uint32_t uid) const {
  if (holders_.contains(connection)) return true;
  const auto ofUser = perUser_.find(uid);
  const std::size_t count = ofUser == perUser_.end() ? 0 : ofUser->second;
  // A user never seen counts zero. With maxPerUser_ 2, a user who holds 2 is refused even while
  // the total is below maxInAll_.
  return count < maxPerUser_ && holders_.size() < maxInAll_;
}

void GuardListHolders::Hold(const std::string& connection, std::uint32_t uid) {
  const auto [at, added] = holders_.emplace(connection, uid);
  if (added) {
    ++perUser_[uid];
    return;
  }
  if (at->second == uid) return;
  // A connection's user never changes on a bus; kept consistent all the same.
  Release(connection);
  // After Release the connection is absent again, so this call takes the added branch and counts
  // it under the new user.
  Hold(connection, uid);
}

bool GuardListHolders::Release(const std::string& connection) {
  const auto held = holders_.find(connection);
  if (held == holders_.end()) return false;
  const auto ofUser = perUser_.find(held->second);
  // A user whose count reaches zero is erased, so perUser_ holds only users that have connections.
  if (ofUser != perUser_.end() && --ofUser->second == 0) perUser_.erase(ofUser);
  holders_.erase(held);
  return true;
}

void GuardListHolders::Clear() {
  holders_.clear();
  perUser_.clear();
}

}  // namespace vivuve
