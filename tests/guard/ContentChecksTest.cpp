// What the guard keeps for its rules by content, as tables: when a digest may be kept,
// and whose file is read next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContentChecks.h"

namespace vivuve {
namespace {

TEST(ContentChecksTest, ADigestIsKeptOnlyForAFileUnchangedForASecondBeforeItsRead) {
  const struct {
    std::int64_t changeSeconds, changeNanoseconds, modifySeconds, modifyNanoseconds;
    bool kept;
  } cases[] = {
      {100, 0, 100, 0, true},             // read at 101.5: older by a second
      {100, 500'000'000, 100, 0, true},   // exactly a second
      {100, 500'000'001, 100, 0, false},  // changed within the last second
      {101, 0, 100, 0, false},            // the same tick as the read, nearly
      {100, 0, 100, 600'000'000, false},  // modified within the second
      {90, 0, 102, 0, false},             // a modify time in the future
  };
  for (const auto& c : cases) {
    ContentKey key;
    key.changeSeconds = c.changeSeconds;
    key.changeNanoseconds = c.changeNanoseconds;
    key.modifySeconds = c.modifySeconds;
    key.modifyNanoseconds = c.modifyNanoseconds;
    EXPECT_EQ(MayKeepDigest(key, 101, 500'000'000), c.kept)
        << c.changeSeconds << "." << c.changeNanoseconds << " / " << c.modifySeconds << "."
        << c.modifyNanoseconds;
  }
}

// Users take turns: one user's many files never hold up another's one, and a job that is
// not finished keeps its place at the head of its user's line.
TEST(ContentChecksTest, UsersTakeTurnsAndTheQueueStaysBounded) {
  TurnTakingJobs<std::string> jobs;
  for (std::string job : {"a1", "a2", "a3"}) ASSERT_TRUE(jobs.Push(1000, job));
  std::string b = "b1";
  ASSERT_TRUE(jobs.Push(1001, b));

  std::vector<std::string> turns;
  std::uint32_t user = 0;
  // The first a1 turn does not finish it; b1 comes next all the same.
  turns.push_back(*jobs.Next(user));
  turns.push_back(*jobs.Next(user));
  EXPECT_EQ(jobs.Finish(user), "b1");
  while (const std::string* job = jobs.Next(user)) {
    turns.push_back(*job);
    jobs.Finish(user);
  }
  EXPECT_EQ(turns, (std::vector<std::string>{"a1", "b1", "a1", "a2", "a3"}));
  EXPECT_TRUE(jobs.Empty());

  for (std::size_t i = 0; i < TurnTakingJobs<std::string>::kMaxPerUser; ++i) {
    std::string job = "x";
    ASSERT_TRUE(jobs.Push(7, job));
  }
  std::string over = "over";
  EXPECT_FALSE(jobs.Push(7, over)) << "one user past their share";
  EXPECT_EQ(over, "over") << "a job refused is left to the caller";
  std::uint32_t next = 8;
  while (jobs.Size() < TurnTakingJobs<std::string>::kMaxJobs) {
    std::string job = "y";
    ASSERT_TRUE(jobs.Push(next++, job));
  }
  std::string full = "full";
  EXPECT_FALSE(jobs.Push(next, full)) << "past the whole queue's bound";
}

}  // namespace
}  // namespace vivuve
