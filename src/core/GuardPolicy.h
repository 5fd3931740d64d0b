// The system guard's policy: the names refused for every user but root (from the policy
// files), each user's own names, and the decision for one exec. Pure: no system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vivuve {

enum class GuardVerdict {
  Allow,
  RefuseSystem,  // the system policy lists the name
  RefuseUser,    // the executing user's own list does
};

// Names the guard never refuses besides the protected names of the core: its own and
// the tray program's.
const std::vector<std::string>& GuardNeverRefusedNames();

// True when the guard never refuses `name`: a protected name of the core (fixed table
// and platform names) or one of GuardNeverRefusedNames().
bool IsNeverRefusedByGuard(const std::string& name);

class GuardPolicy {
 public:
  // Replaces the system names (the merged policy files). Names that are never refused
  // are left out and put into `ignored` (each once, in order), so the caller can say why.
  void SetSystemNames(const std::vector<std::string>& names,
                      std::vector<std::string>* ignored = nullptr);

  // Replaces the names that `source` (one connection of the user `uid`) set; an empty
  // list drops the source. A user's names are the union of the user's sources.
  void SetUserNames(std::uint32_t uid, const std::string& source, std::vector<std::string> names);
  // Drops what `source` set (its connection left).
  void DropSource(const std::string& source);

  // The verdict for an exec of a file named `fileName` by the user `uid`. Root (uid 0)
  // is never refused, nor is a name that is never refused.
  GuardVerdict Decide(std::string_view fileName, std::uint32_t uid) const;

  // True when some list, the system's or any user's, holds `name`: an exec of a file of
  // that name must go on asking the guard.
  bool ListedForAnyone(std::string_view name) const;

  // True when `name` is listed for `uid` (system or own): what the backstop kill pass
  // and the name-change check act on.
  bool Lists(std::string_view name, std::uint32_t uid) const {
    return Decide(name, uid) != GuardVerdict::Allow;
  }

  const std::vector<std::string>& SystemNames() const { return system_; }
  std::size_t SystemCount() const { return system_.size(); }
  // User entries, summed over users: each (user, name) once. Kept as the lists change,
  // since every allowed exec asks for it.
  std::size_t UserCount() const { return userCount_; }

  // Changes with every change of what is refused (ignore marks are dropped then: a name
  // allowed before may be listed now).
  std::uint64_t Generation() const { return generation_; }

  // Moves whenever a name becomes listed that no list held before (and with every change
  // of the system names): files allowed until then may skip the question no longer.
  std::uint64_t Widenings() const { return widenings_; }

 private:
  struct Source {
    std::uint32_t uid = 0;
    std::string id;
    std::vector<std::string> names;  // sorted, unique
  };
  std::vector<std::string> system_;  // sorted, unique
  void CountIn(const Source& source);
  void CountOut(const Source& source);

  std::vector<Source> sources_;
  // For each user, how many of the user's sources list each name.
  std::unordered_map<std::uint32_t, std::unordered_map<std::string, std::uint32_t>> userNames_;
  // For each name, how many users list it.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> usersListing_;
  std::size_t userCount_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t widenings_ = 0;
};

}  // namespace vivuve
