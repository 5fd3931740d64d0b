// The limits on the connections that hold users' lists, as a table of steps.
#include "GuardListHolders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vivuve {
namespace {

struct Step {
  enum Kind { Hold, Release } kind;
  std::string connection;
  std::uint32_t uid;
  bool allowed;  // Hold: MayHold's answer before it (held only when allowed)
};

TEST(GuardListHoldersTest, LimitsPerUserAndInAllAndTheirSlotsFreedOnRelease) {
  // At most 2 per user and 3 in all.
  GuardListHolders holders(3, 2);
  const std::vector<Step> steps = {
      {Step::Hold, ":1.1", 1000, true},
      {Step::Hold, ":1.2", 1000, true},
      {Step::Hold, ":1.3", 1000, false},  // a third of the same user
      {Step::Hold, ":1.2", 1000, true},   // a holder replaces its own list
      {Step::Hold, ":1.4", 1001, true},
      {Step::Hold, ":1.5", 1002, false},  // three in all
      {Step::Hold, ":1.4", 1001, true},
      {Step::Release, ":1.1", 1000, true},
      {Step::Hold, ":1.5", 1002, true},   // the slot in all is free again
      {Step::Hold, ":1.3", 1000, false},  // in all: full again
      {Step::Release, ":1.9", 0, false},  // never held
      {Step::Release, ":1.2", 1000, true},
      {Step::Hold, ":1.3", 1000, true},  // the user's slots are free again
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + " " + step.connection);
    if (step.kind == Step::Release) {
      EXPECT_EQ(holders.Release(step.connection), step.allowed);
      EXPECT_FALSE(holders.UserOf(step.connection).has_value());
      continue;
    }
    EXPECT_EQ(holders.MayHold(step.connection, step.uid), step.allowed);
    if (step.allowed) holders.Hold(step.connection, step.uid);
    EXPECT_EQ(holders.UserOf(step.connection).has_value(), step.allowed);
  }
  EXPECT_EQ(holders.size(), 3u);
  EXPECT_EQ(holders.UserOf(":1.4"), 1001u);
}

TEST(GuardListHoldersTest, WaitingCallersCountTowardsTheLimitInAllAndClearFreesEverySlot) {
  GuardListHolders holders(2, 2);
  holders.Hold(":1.1", 1000);
  EXPECT_FALSE(holders.Full(0));
  EXPECT_TRUE(holders.Full(1));
  holders.Hold(":1.2", 1000);
  EXPECT_FALSE(holders.MayHold(":1.3", 1001));
  holders.Clear();
  EXPECT_TRUE(holders.All().empty());
  EXPECT_TRUE(holders.MayHold(":1.3", 1000));
  holders.Hold(":1.3", 1000);
  EXPECT_TRUE(holders.MayHold(":1.4", 1000));  // the user's count was cleared too
}

}  // namespace
}  // namespace vivuve
