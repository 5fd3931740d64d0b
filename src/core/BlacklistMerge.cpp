// The three-way join of the blacklist with its file, counted name by name.
#include "BlacklistMerge.h"

#include <map>

namespace vivuve {

namespace {

using Counts = std::map<std::string, long>;

Counts CountOf(const std::vector<std::string>& entries) {
  Counts counts;
  for (const auto& entry : entries) ++counts[entry];
  return counts;
}

long Get(const Counts& counts, const std::string& name) {
  const auto found = counts.find(name);
  return found == counts.end() ? 0 : found->second;
}

}  // namespace

std::vector<std::string> MergeBlacklist(const std::vector<std::string>& base,
                                        const std::vector<std::string>& ours,
                                        const std::vector<std::string>& theirs) {
  // When `ours` equals `base` the blacklist did not change, so the file's entries win as they are.
  // When `theirs` equals `base`, the blacklist's entries win instead. Neither case counts names or
  // reorders anything.
  if (ours == base) return theirs;
  if (theirs == base) return ours;
  const Counts baseCounts = CountOf(base);
  const Counts ourCounts = CountOf(ours);
  const Counts theirCounts = CountOf(theirs);

  // How often each name ends up.
  Counts wanted;
  // Each name is counted once, whichever side holds it. Its final count comes from the three
  // counts: with b=1, o=2, t=0 the two changes differ (+1, −1), so the result is 2+0−1=1. When
  // both sides made the same change (b=0, o=1, t=1), that change counts once and gives 1.
  for (const Counts* side : {&baseCounts, &ourCounts, &theirCounts}) {
    for (const auto& [name, count] : *side) {
      if (wanted.count(name) != 0) continue;
      const long b = Get(baseCounts, name);
      const long o = Get(ourCounts, name);
      const long t = Get(theirCounts, name);
      const long result = (o - b == t - b) ? o : o + t - b;
      // A file that lost more than the blacklist holds would give a negative count. For example,
      // b=2, o=1, t=0 gives 1+0−2=−1, which becomes 0.
      wanted[name] = result > 0 ? result : 0;
    }
  }

  std::vector<std::string> merged;
  Counts placed;
  // Copies are taken from `ours` first, in its order, up to each name's wanted count. A name
  // dropped to 0 is skipped entirely.
  for (const auto& entry : ours) {
    if (placed[entry] < wanted[entry]) {
      ++placed[entry];
      merged.push_back(entry);
    }
  }
  // Whatever `theirs` adds beyond what `ours` already placed follows in the file's order. So a
  // name the file gained once more appears once, at its place in the file.
  for (const auto& entry : theirs) {
    if (placed[entry] < wanted[entry]) {
      ++placed[entry];
      merged.push_back(entry);
    }
  }
  return merged;
}

}  // namespace vivuve
