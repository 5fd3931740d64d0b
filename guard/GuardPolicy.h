// The system guard's policy: the names refused for every user but root (from the policy
// files), each user's own names, and the decision for one exec. Pure: no system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vivuve {

enum class GuardVerdict {
  Allow,
  RefuseSystem,  // the system policy lists the name
  RefuseUser,    // the executing user's own list does
  // Let through, and recorded as a start the policy would have refused: the audit names
  // list it, and no list that refuses does.
  AllowAudited,
  // The file's name could not be read (its path is longer than the kernel writes out)
  // while a list binds the user: it could bear any listed name.
  RefuseNameUnreadable,
  // The file's content is that of a rule of the system policy, whatever its name.
  RefuseContent,
  // Its content could not be checked (too many of the user's starts wait for theirs, or
  // the file could not be read): refused while rules by content are in force.
  RefuseContentUnchecked,
};

// Names the guard never refuses besides the protected names of the core: its own and
// the tray program's.
const std::vector<std::string>& GuardNeverRefusedNames();

// True when the guard never refuses `name`: a protected name of the core (fixed table
// and platform names) or one of GuardNeverRefusedNames().
bool IsNeverRefusedByGuard(const std::string& name);

// A name -> count map that looks names up without copying them.
struct GuardNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};
using GuardNameCounts =
    std::unordered_map<std::string, std::uint32_t, GuardNameHash, std::equal_to<>>;

// Why no file can bear `name` as its name (a '/' in it, ".", "..", a blank at either
// end), or empty when one can. Such a name is refused where a list is taken, not kept as
// a name that never matches.
std::string NameThatNeverMatchesProblem(std::string_view name);

// What the answer to one exec needs, fixed at one moment: the exec gate's thread decides
// from one of these while the policy goes on changing elsewhere. Cheap to take: the name
// sets are shared with the policy, which copies a user's set before it changes it.
class GuardDecisionTable {
 public:
  // True when who starts a file named `fileName` may change its answer: some list (the
  // system's, the audit names or any user's) holds the name, or rules by content are in
  // force. Otherwise every user's start of it is let through as it is.
  bool DependsOnUser(std::string_view fileName) const;
  // As GuardPolicy::Decide, for the policy as it was when the table was taken.
  GuardVerdict Decide(std::string_view fileName, std::uint32_t uid) const;
  // True when some list may refuse an exec of `uid`: the system names or the user's own.
  bool HasNamesFor(std::uint32_t uid) const;
  // True when an exec of `uid` that its name lets through must have its content checked:
  // rules by content are in force (root is never checked).
  bool ChecksContentOf(std::uint32_t uid) const;
  // The verdict for a file of content `digest` (64 small hexadecimal digits) that its name
  // gave `byName`: a content rule refuses it, an audit rule audits it, else `byName`.
  GuardVerdict DecideContent(std::string_view digest, std::uint32_t uid, GuardVerdict byName) const;
  // The policy's widenings when the table was taken.
  std::uint64_t Widenings() const { return widenings_; }

 private:
  friend class GuardPolicy;
  std::shared_ptr<const std::vector<std::string>> system_;        // sorted, unique
  std::shared_ptr<const std::vector<std::string>> audit_;         // sorted, unique
  std::shared_ptr<const std::vector<std::string>> content_;       // digests, sorted, unique
  std::shared_ptr<const std::vector<std::string>> auditContent_;  // digests, sorted, unique
  std::unordered_map<std::uint32_t, std::shared_ptr<const GuardNameCounts>> users_;
  std::uint64_t widenings_ = 0;
};

class GuardPolicy {
 public:
  GuardPolicy();

  // Replaces the system names (the merged policy files). Names that are never refused
  // are left out and put into `ignored` (each once, in order), so the caller can say why.
  void SetSystemNames(const std::vector<std::string>& names,
                      std::vector<std::string>* ignored = nullptr);

  // Replaces the audit names: starts of them by anyone but root are let through and
  // recorded, unless a list that refuses holds them too. Names never refused are left
  // out as above.
  void SetAuditNames(const std::vector<std::string>& names,
                     std::vector<std::string>* ignored = nullptr);

  // Replaces the rules by content (digests, 64 hexadecimal digits each): files of
  // `refused` content are refused to everyone but root, files of `audited` content let
  // through and recorded.
  void SetContentRules(std::vector<std::string> refused, std::vector<std::string> audited);

  // Replaces the names that `source` (one connection of the user `uid`) set; an empty
  // list drops the source. A user's names are the union of the user's sources.
  void SetUserNames(std::uint32_t uid, const std::string& source, std::vector<std::string> names);
  // Drops what `source` set (its connection left).
  void DropSource(const std::string& source);

  // The verdict for an exec of a file named `fileName` by the user `uid`. Root (uid 0)
  // is never refused, nor is a name that is never refused (no list holds one).
  GuardVerdict Decide(std::string_view fileName, std::uint32_t uid) const;

  // True when some list, the system's, the audit names or any user's, holds `name`: an
  // exec of a file of that name must go on asking the guard.
  bool ListedForAnyone(std::string_view name) const;

  // The decisions as they stand now, for the exec gate's thread.
  std::shared_ptr<const GuardDecisionTable> Table() const;

  const std::vector<std::string>& SystemNames() const { return *system_; }
  std::size_t SystemCount() const { return system_->size(); }
  const std::vector<std::string>& AuditNames() const { return *audit_; }
  std::size_t AuditCount() const { return audit_->size(); }
  std::size_t ContentRuleCount() const { return content_->size() + auditContent_->size(); }
  const std::vector<std::string>& ContentRules() const { return *content_; }
  // User entries, summed over users: each (user, name) once. Kept as the lists change.
  std::size_t UserCount() const { return userCount_; }
  // The entries of one user: each name once, however many of the user's connections
  // list it.
  std::size_t UserCountOf(std::uint32_t uid) const;
  // The users with names, in the order of their ids, each with its names sorted.
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> UserLists() const;
  // How many users have names: UserLists().size() without copying a name.
  std::size_t UserListCount() const;
  // One user's names, sorted.
  std::vector<std::string> UserNamesOf(std::uint32_t uid) const;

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
  void CountIn(const Source& source);
  void CountOut(const Source& source);
  // The user's counts, copied first while a decision table shares them.
  GuardNameCounts& WritableCountsOf(std::uint32_t uid);

  std::shared_ptr<const std::vector<std::string>> system_;        // sorted, unique
  std::shared_ptr<const std::vector<std::string>> audit_;         // sorted, unique
  std::shared_ptr<const std::vector<std::string>> content_;       // sorted, unique
  std::shared_ptr<const std::vector<std::string>> auditContent_;  // sorted, unique
  std::vector<Source> sources_;
  // For each user, how many of the user's sources list each name.
  std::unordered_map<std::uint32_t, std::shared_ptr<GuardNameCounts>> userNames_;
  // For each name, how many users list it.
  GuardNameCounts usersListing_;
  std::size_t userCount_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t widenings_ = 0;
};

}  // namespace vivuve
