// What the tray program tells a user the guard refused, and how often.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "RefusalNoticeLimit.h"

namespace vivuve {
namespace {

TEST(RefusalNoticeLimitTest, TheNoticeNamesTheProgramAndWhy) {
  const struct {
    const char* source;
    const char* notice;
  } cases[] = {
      {"system", "game.bin was stopped before it started: system policy"},
      {"user", "game.bin was stopped before it started: your blacklist"},
      {"content", "game.bin was stopped before it started: a content rule"},
      {"newer", "game.bin was stopped before it started: newer"},
  };
  for (const auto& c : cases) EXPECT_EQ(GuardRefusalNotice("game.bin", c.source), c.notice);
}

// Once a name in ten seconds; other names are not held up, and a full table of fresh
// names leaves a new one out rather than grow.
TEST(RefusalNoticeLimitTest, EachNameAtMostOnceInTenSeconds) {
  using namespace std::chrono_literals;
  RefusalNoticeLimit limit;
  const auto t0 = RefusalNoticeLimit::Clock::time_point{} + 1h;
  EXPECT_TRUE(limit.Admit("a", t0));
  EXPECT_FALSE(limit.Admit("a", t0 + 9999ms));
  EXPECT_TRUE(limit.Admit("b", t0 + 1s));
  EXPECT_TRUE(limit.Admit("a", t0 + 10s));
  EXPECT_FALSE(limit.Admit("a", t0 + 11s));

  RefusalNoticeLimit full;
  for (std::size_t i = 0; i < RefusalNoticeLimit::kMaxNames; ++i) {
    ASSERT_TRUE(full.Admit("n" + std::to_string(i), t0));
  }
  EXPECT_FALSE(full.Admit("late", t0 + 1s));
  EXPECT_TRUE(full.Admit("late", t0 + 10s)) << "names whose time has passed are forgotten";
}

}  // namespace
}  // namespace vivuve
