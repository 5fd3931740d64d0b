// The system guard's policy: which names are refused for whom, kept sorted so that the
// decision for one exec is a few binary searches, and a generation that moves with every
// change of what is refused.
#include "GuardPolicy.h"

#include <algorithm>
#include <utility>

#include "UnitProcesscontrol.h"

namespace vivuve {

namespace {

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
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

}  // namespace

const std::vector<std::string>& GuardNeverRefusedNames() {
  static const std::vector<std::string> names = {
      "vivuve-guard",
      "vivuve",
      "vivuve-guard.exe",
      "vivuve.exe",
  };
  return names;
}

bool IsNeverRefusedByGuard(const std::string& name) {
  const auto& own = GuardNeverRefusedNames();
  if (std::find(own.begin(), own.end(), name) != own.end()) return true;
  // No own names here: the guard's are in the list above, whatever its file is called.
  return IsProtectedName(name, std::string(), std::string());
}

void GuardPolicy::SetSystemNames(const std::vector<std::string>& names,
                                 std::vector<std::string>* ignored) {
  std::vector<std::string> kept = RefusableNames(names, ignored);
  if (kept == system_) return;
  system_ = std::move(kept);
  ++generation_;
  ++widenings_;
}

void GuardPolicy::SetUserNames(std::uint32_t uid, const std::string& source,
                               std::vector<std::string> names) {
  std::vector<std::string> kept = RefusableNames(std::move(names), nullptr);
  const auto it = std::find_if(sources_.begin(), sources_.end(),
                               [&](const Source& s) { return s.id == source; });
  if (kept.empty()) {
    if (it == sources_.end()) return;
    CountOut(*it);
    sources_.erase(it);
  } else if (it == sources_.end()) {
    sources_.push_back(Source{uid, source, std::move(kept)});
    CountIn(sources_.back());
  } else {
    if (it->uid == uid && it->names == kept) return;
    // The new names are counted in before the old ones out: a name in both is never
    // unlisted in between, and so never counts as newly listed.
    Source replacement{uid, source, std::move(kept)};
    CountIn(replacement);
    CountOut(*it);
    *it = std::move(replacement);
  }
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

void GuardPolicy::CountIn(const Source& source) {
  auto& counts = userNames_[source.uid];
  for (const std::string& name : source.names) {
    if (++counts[name] != 1) continue;
    ++userCount_;
    if (++usersListing_[name] == 1 && !Contains(system_, name)) ++widenings_;
  }
}

void GuardPolicy::CountOut(const Source& source) {
  const auto user = userNames_.find(source.uid);
  if (user == userNames_.end()) return;
  for (const std::string& name : source.names) {
    const auto entry = user->second.find(name);
    if (entry == user->second.end()) continue;
    if (--entry->second == 0) {
      user->second.erase(entry);
      --userCount_;
      const auto listing = usersListing_.find(name);
      if (listing != usersListing_.end() && --listing->second == 0) usersListing_.erase(listing);
    }
  }
  if (user->second.empty()) userNames_.erase(user);
}

bool GuardPolicy::ListedForAnyone(std::string_view name) const {
  return Contains(system_, name) || usersListing_.find(name) != usersListing_.end();
}

GuardVerdict GuardPolicy::Decide(std::string_view fileName, std::uint32_t uid) const {
  if (uid == 0) return GuardVerdict::Allow;
  GuardVerdict verdict = GuardVerdict::Allow;
  if (Contains(system_, fileName)) {
    verdict = GuardVerdict::RefuseSystem;
  } else {
    for (const Source& source : sources_) {
      if (source.uid == uid && Contains(source.names, fileName)) {
        verdict = GuardVerdict::RefuseUser;
        break;
      }
    }
  }
  // The lists were cleared of such names when set; asked again on a hit only, so that
  // an allowed exec costs no more than the searches.
  if (verdict != GuardVerdict::Allow && IsNeverRefusedByGuard(std::string(fileName))) {
    return GuardVerdict::Allow;
  }
  return verdict;
}

}  // namespace vivuve
