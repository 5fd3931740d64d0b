// The system guard's policy: which names are refused for whom (the system names sorted,
// each user's in a hash map of their own), and a generation that moves with every change
// of what is refused.
#include "GuardPolicy.h"

#include <algorithm>
#include <utility>

#include "ProcessBackend.h"
#include "ProtectedNames.h"

namespace vivuve {

namespace {

// Binary search. `sorted` must be in ascending order; the comparator takes a string_view, so the
// name is never copied into a string.
bool Contains(const std::vector<std::string>& sorted, std::string_view name) {
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                                   [](const std::string& a, std::string_view b) { return a < b; });
  return it != sorted.end() && *it == name;
}

// The names that may be refused, sorted and each once. An empty name names no file.
std::vector<std::string> RefusableNames(std::vector<std::string> names,
                                        std::vector<std::string>* ignored) {
  std::vector<std::string> kept;
  kept.reserve(names.size());
  // Names are moved out of the caller's copy. A name that is never refused goes into `ignored`
  // once, in the order it is first met, and is not kept.
  for (std::string& name : names) {
    if (name.empty()) continue;
    if (IsNeverRefusedByGuard(name)) {
      if (ignored != nullptr &&
          std::find(ignored->begin(), ignored->end(), name) == ignored->end()) {
        ignored->push_back(name);
      }
      continue;
    }
    kept.push_back(std::move(name));
  }
  std::sort(kept.begin(), kept.end());
  // Duplicates are next to each other only after sorting: {b, a, b} becomes {a, b}, the form
  // Contains needs.
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

}  // namespace

std::string NameThatNeverMatchesProblem(std::string_view name) {
  // The checks run in order and the first problem found is returned, so "a/." reports the slash.
  if (name.find('/') != std::string_view::npos) return "a path, not a file name";
  if (name == "." || name == "..") return "\"" + std::string(name) + "\" names a folder";
  // An empty name passes every check and gets an empty answer.
  if (!name.empty() &&
      (name.front() == ' ' || name.back() == ' ' || name.front() == '\t' || name.back() == '\t')) {
    return "a blank at the start or the end of the name";
  }
  return std::string();
}

const std::vector<std::string>& GuardNeverRefusedNames() {
  return VivuveProgramNames();
}

bool IsNeverRefusedByGuard(const std::string& name) {
  // No own names here: VivuVE's programs are protected by name, whatever the guard's
  // file is called.
  return IsProtectedName(name, SystemProcessBackend().PlatformProtectedNames(), std::string(),
                         std::string());
}

namespace {

GuardVerdict DecideFrom(const std::vector<std::string>& system,
                        const std::vector<std::string>& audit, const GuardNameCounts* user,
                        std::string_view fileName, std::uint32_t uid) {
  // Root is allowed before any list is looked at. A list that refuses wins over the audit names: a
  // name in both the system and audit lists gives RefuseSystem.
  if (uid == 0) return GuardVerdict::Allow;
  if (Contains(system, fileName)) return GuardVerdict::RefuseSystem;
  if (user != nullptr && user->find(fileName) != user->end()) return GuardVerdict::RefuseUser;
  if (Contains(audit, fileName)) return GuardVerdict::AllowAudited;
  return GuardVerdict::Allow;
}

}  // namespace

GuardVerdict GuardDecisionTable::Decide(std::string_view fileName, std::uint32_t uid) const {
  // A user with no counts passes nullptr, so only the shared lists apply to that user.
  const auto user = users_.find(uid);
  return DecideFrom(*system_, *audit_, user == users_.end() ? nullptr : user->second.get(),
                    fileName, uid);
}

bool GuardDecisionTable::DependsOnUser(std::string_view fileName) const {
  // While content rules are in force, every name depends on who starts it, because only root's
  // starts skip the content check.
  if (!content_->empty() || !auditContent_->empty()) return true;
  if (Contains(*system_, fileName) || Contains(*audit_, fileName)) return true;
  // Any user's list counts here, whichever user is asking.
  return std::any_of(users_.begin(), users_.end(), [&](const auto& user) {
    return user.second->find(fileName) != user.second->end();
  });
}

bool GuardDecisionTable::ChecksContentOf(std::uint32_t uid) const {
  // Root is never checked; this matches DecideContent, which returns byName for uid 0.
  return uid != 0 && (!content_->empty() || !auditContent_->empty());
}

GuardVerdict GuardDecisionTable::DecideContent(std::string_view digest, std::uint32_t uid,
                                               GuardVerdict byName) const {
  if (uid == 0) return byName;
  // A refusal by content overrides any verdict by name. An audit digest changes only a plain
  // Allow, so a refusal by name stays as it was.
  if (Contains(*content_, digest)) return GuardVerdict::RefuseContent;
  if (byName == GuardVerdict::Allow && Contains(*auditContent_, digest)) {
    return GuardVerdict::AllowAudited;
  }
  return byName;
}

bool GuardDecisionTable::HasNamesFor(std::uint32_t uid) const {
  // While system names exist, this is true for every uid. Otherwise only a user that has counts of
  // its own gets true.
  return !system_->empty() || users_.contains(uid);
}

// All four lists start out empty but allocated, so dereferencing them is valid from construction
// on.
GuardPolicy::GuardPolicy()
    : system_(std::make_shared<const std::vector<std::string>>()),
      audit_(std::make_shared<const std::vector<std::string>>()),
      content_(std::make_shared<const std::vector<std::string>>()),
      auditContent_(std::make_shared<const std::vector<std::string>>()) {}

void GuardPolicy::SetSystemNames(const std::vector<std::string>& names,
                                 std::vector<std::string>* ignored) {
  std::vector<std::string> kept = RefusableNames(names, ignored);
  // When nothing changed, Generation and Widenings keep their values, so a reload of the same
  // names drops no ignore marks.
  if (kept == *system_) return;
  system_ = std::make_shared<const std::vector<std::string>>(std::move(kept));
  ++generation_;
  // Any change, a narrowing too, counts as a widening here.
  ++widenings_;
}

void GuardPolicy::SetAuditNames(const std::vector<std::string>& names,
                                std::vector<std::string>* ignored) {
  std::vector<std::string> kept = RefusableNames(names, ignored);
  if (kept == *audit_) return;
  audit_ = std::make_shared<const std::vector<std::string>>(std::move(kept));
  // A file of an audit name must ask again, to be recorded.
  ++generation_;
  ++widenings_;
}

void GuardPolicy::SetContentRules(std::vector<std::string> refused,
                                  std::vector<std::string> audited) {
  // Sorted and made unique in place, so the rules compare equal to the kept sets and Contains can
  // search them.
  for (std::vector<std::string>* digests : {&refused, &audited}) {
    std::sort(digests->begin(), digests->end());
    digests->erase(std::unique(digests->begin(), digests->end()), digests->end());
  }
  // Only when both sets are unchanged is this a no-op; a change in either one replaces both.
  if (refused == *content_ && audited == *auditContent_) return;
  content_ = std::make_shared<const std::vector<std::string>>(std::move(refused));
  auditContent_ = std::make_shared<const std::vector<std::string>>(std::move(audited));
  // A file allowed before (an ignore mark) may be one of the rules now.
  ++generation_;
  ++widenings_;
}

void GuardPolicy::SetUserNames(std::uint32_t uid, const std::string& source,
                               std::vector<std::string> names) {
  // Filtered the same way as the system names, but what is left out is not reported.
  std::vector<std::string> kept = RefusableNames(std::move(names), nullptr);
  const auto it = std::find_if(sources_.begin(), sources_.end(),
                               [&](const Source& s) { return s.id == source; });
  // An empty list removes the source. For a source never seen it does nothing and the generation
  // stays as it was.
  if (kept.empty()) {
    if (it == sources_.end()) return;
    CountOut(*it);
    sources_.erase(it);
  } else if (it == sources_.end()) {
    sources_.push_back(Source{uid, source, std::move(kept)});
    CountIn(sources_.back());
  } else {
    // A source that keeps its id but comes with another uid is counted into the new user and out
    // of the old one.
    if (it->uid == uid && it->names == kept) return;
    // The new names are counted in before the old ones out: a name in both is never
    // unlisted in between, and so never counts as newly listed.
    Source replacement{uid, source, std::move(kept)};
    CountIn(replacement);
    CountOut(*it);
    *it = std::move(replacement);
  }
  // The generation moves with every change here; Widenings moves only inside CountIn, when a name
  // gets its first listing user.
  ++generation_;
}

void GuardPolicy::DropSource(const std::string& source) {
  const auto it = std::find_if(sources_.begin(), sources_.end(),
                               [&](const Source& s) { return s.id == source; });
  if (it == sources_.end()) return;
  CountOut(*it);
  sources_.erase(it);
  ++generation_;
}

GuardNameCounts& GuardPolicy::WritableCountsOf(std::uint32_t uid) {
  // operator[] gives a null pointer for a new user; it is filled just below.
  std::shared_ptr<GuardNameCounts>& counts = userNames_[uid];
  // Only this policy makes tables, so a count of one cannot grow meanwhile.
  if (!counts) {
    counts = std::make_shared<GuardNameCounts>();
  } else if (counts.use_count() > 1) {
    counts = std::make_shared<GuardNameCounts>(*counts);
  }
  return *counts;
}

void GuardPolicy::CountIn(const Source& source) {
  GuardNameCounts& counts = WritableCountsOf(source.uid);
  for (const std::string& name : source.names) {
    // Only a name new to this user counts: two sources of one user that both list x leave
    // counts[x] at 2, userCount_ up by one and usersListing_[x] up by one.
    if (++counts[name] != 1) continue;
    ++userCount_;
    // A widening happens only when the name had no listing user before and the system list does
    // not hold it.
    if (++usersListing_[name] == 1 && !Contains(*system_, name)) ++widenings_;
  }
}

void GuardPolicy::CountOut(const Source& source) {
  // Checking first keeps WritableCountsOf from creating an empty entry for a user who has nothing
  // to take out.
  if (!userNames_.contains(source.uid)) return;
  GuardNameCounts& counts = WritableCountsOf(source.uid);
  for (const std::string& name : source.names) {
    const auto entry = counts.find(name);
    if (entry == counts.end()) continue;
    // The name leaves the user's set and userCount_ only when the last of that user's sources that
    // list it is taken out.
    if (--entry->second == 0) {
      counts.erase(entry);
      --userCount_;
      const auto listing = usersListing_.find(name);
      if (listing != usersListing_.end() && --listing->second == 0) usersListing_.erase(listing);
    }
  }
  // An emptied user is erased, so userNames_, and every table taken from it, holds only users that
  // have names; HasNamesFor relies on this.
  if (counts.empty()) userNames_.erase(source.uid);
}

bool GuardPolicy::ListedForAnyone(std::string_view name) const {
  // The audit names count as well: starts of those names still have to reach the guard to be
  // recorded.
  return Contains(*system_, name) || Contains(*audit_, name) ||
         usersListing_.find(name) != usersListing_.end();
}

GuardVerdict GuardPolicy::Decide(std::string_view fileName, std::uint32_t uid) const {
  const auto user = userNames_.find(uid);
  return DecideFrom(*system_, *audit_, user == userNames_.end() ? nullptr : user->second.get(),
                    fileName, uid);
}

std::size_t GuardPolicy::UserCountOf(std::uint32_t uid) const {
  const auto user = userNames_.find(uid);
  return user == userNames_.end() ? 0 : user->second->size();
}

std::vector<std::string> GuardPolicy::UserNamesOf(std::uint32_t uid) const {
  std::vector<std::string> names;
  const auto user = userNames_.find(uid);
  if (user == userNames_.end()) return names;
  names.reserve(user->second->size());
  for (const auto& [name, count] : *user->second) names.push_back(name);
  // The hash map keeps no order, so the names are sorted after they are copied.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::pair<std::uint32_t, std::vector<std::string>>> GuardPolicy::UserLists() const {
  std::vector<std::pair<std::uint32_t, std::vector<std::string>>> lists;
  lists.reserve(userNames_.size());
  for (const auto& [uid, counts] : userNames_) {
    if (!counts->empty()) lists.emplace_back(uid, UserNamesOf(uid));
  }
  // uids are unique, so the pairs sort by uid alone.
  std::sort(lists.begin(), lists.end());
  return lists;
}

std::size_t GuardPolicy::UserListCount() const {
  return static_cast<std::size_t>(
      std::count_if(userNames_.begin(), userNames_.end(),
                    [](const auto& user) { return !user.second->empty(); }));
}

std::shared_ptr<const GuardDecisionTable> GuardPolicy::Table() const {
  // The tables share the lists and the per-user sets; they do not copy them. The policy replaces a
  // list, or copies a user's set (WritableCountsOf), before it writes, so the table stays as it
  // was taken.
  auto table = std::make_shared<GuardDecisionTable>();
  table->system_ = system_;
  table->audit_ = audit_;
  table->content_ = content_;
  table->auditContent_ = auditContent_;
  table->users_.reserve(userNames_.size());
  // Each shared set's use count goes up here, and that is the signal WritableCountsOf uses to copy
  // the set before a write.
  for (const auto& [uid, counts] : userNames_) table->users_.emplace(uid, counts);
  table->widenings_ = widenings_;
  return table;
}

}  // namespace vivuve
