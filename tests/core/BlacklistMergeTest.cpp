// The join of the blacklist with a file that changed on disk: what either side gained
// stays, what either side removed goes, and a file nobody else touched is taken whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BlacklistMerge.h"

namespace vivuve {
namespace {

using Strings = std::vector<std::string>;

TEST(BlacklistMergeTest, KeepsWhatEitherSideGainedAndDropsWhatEitherRemoved) {
  const struct {
    const char* label;
    Strings base, ours, theirs, merged;
  } cases[] = {
      {"only the file changed: taken as it is, in its order",
       {"a", "b"},
       {"a", "b"},
       {"b", "c", "a"},
       {"b", "c", "a"}},
      {"only the list changed", {"a"}, {"a", "b"}, {"a"}, {"a", "b"}},
      {"a line appended on disk, one added here", {"a"}, {"a", "x"}, {"a", "b"}, {"a", "x", "b"}},
      {"a line removed on disk, one added here", {"a", "b"}, {"a", "b", "x"}, {"b"}, {"b", "x"}},
      {"a line removed here, one appended on disk", {"a", "b"}, {"b"}, {"a", "b", "c"}, {"b", "c"}},
      {"the same name added on both sides counts once", {"a"}, {"a", "x"}, {"a", "x"}, {"a", "x"}},
      {"the same name removed on both sides", {"a", "b"}, {"b"}, {"b", "c"}, {"b", "c"}},
      {"duplicates: one more on disk",
       {"a", "a"},
       {"a", "a", "x"},
       {"a", "a", "a"},
       {"a", "a", "x", "a"}},
      {"no file before: everything in it was gained", {}, {"x"}, {"a", "b"}, {"x", "a", "b"}},
      {"empty lines count as entries", {"a"}, {"a", "x"}, {"a", ""}, {"a", "x", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(MergeBlacklist(c.base, c.ours, c.theirs), c.merged);
  }
}

}  // namespace
}  // namespace vivuve
