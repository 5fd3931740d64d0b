// The bus connections that hold a user's list, each with its user, within the guard's
// limits: at most kGuardMaxListConnectionsPerUser for one user and
// kGuardMaxListConnections in all, so that no user can make the guard keep lists without
// end. Knows nothing of the bus itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vivuve {

class GuardListHolders {
 public:
  GuardListHolders(std::size_t maxInAll, std::size_t maxPerUser)
      : maxInAll_(maxInAll), maxPerUser_(maxPerUser) {}

  // The user of `connection` when it holds a list.
  std::optional<std::uint32_t> UserOf(const std::string& connection) const;

  // Whether `connection` of `uid` may set a list: one that holds a list already always
  // may (it replaces its own); a new one only within the limits.
  bool MayHold(const std::string& connection, std::uint32_t uid) const;

  // `connection` (of `uid`) holds a list from now on. Call after MayHold.
  void Hold(const std::string& connection, std::uint32_t uid);
  // `connection` holds no list any more; false when it held none.
  bool Release(const std::string& connection);
  void Clear();

  std::size_t size() const { return holders_.size(); }
  bool Full(std::size_t alsoWaiting) const { return holders_.size() + alsoWaiting >= maxInAll_; }
  // Connection -> user, in the order of the connections' names.
  const std::map<std::string, std::uint32_t>& All() const { return holders_; }

 private:
  std::size_t maxInAll_;
  std::size_t maxPerUser_;
  std::map<std::string, std::uint32_t> holders_;
  std::map<std::uint32_t, std::size_t> perUser_;
};

}  // namespace vivuve
