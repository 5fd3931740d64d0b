// The guard's refusal records: one a second for each user and name with the count of the
// rest, a table that stays bounded, and texts a process cannot forge lines with.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "GuardRefusalLog.h"

namespace vivuve {
namespace {

using Clock = RefusalRateLimit::Clock;
using std::chrono::milliseconds;

TEST(GuardRefusalLogTest, OneRecordASecondForEachUserAndName) {
  RefusalRateLimit limit;
  const Clock::time_point t0{};
  const struct {
    std::uint32_t uid;
    const char* name;
    int ms;
    bool admitted;
    std::uint64_t leftOutBefore;
  } steps[] = {
      {1000, "zzvva", 0, true, 0},     {1000, "zzvva", 1, false, 0},
      {1000, "zzvva", 999, false, 0},  {1001, "zzvva", 500, true, 0},  // another user
      {1000, "zzvvb", 500, true, 0},                                   // another name
      {1000, "zzvva", 1000, true, 2},  // a second later, with the two left out
      {1000, "zzvva", 1500, false, 0}, {1000, "zzvva", 3000, true, 1},
      {1000, "zzvva", 4000, true, 0},
  };
  for (const auto& s : steps) {
    std::uint64_t leftOut = 99;
    EXPECT_EQ(limit.Admit(s.uid, s.name, t0 + milliseconds(s.ms), leftOut), s.admitted)
        << s.uid << " " << s.name << " at " << s.ms;
    EXPECT_EQ(leftOut, s.leftOutBefore) << s.uid << " " << s.name << " at " << s.ms;
  }
}

TEST(GuardRefusalLogTest, LeftOutCountsAreHandedOverOnceTheirSecondHasPassed) {
  RefusalRateLimit limit;
  const Clock::time_point t0{};
  std::uint64_t leftOut = 0;
  limit.Admit(1000, "zzvva", t0, leftOut);
  for (int i = 0; i < 5; ++i) limit.Admit(1000, "zzvva", t0 + milliseconds(10 * i), leftOut);
  limit.Admit(1000, "zzvvquiet", t0, leftOut);  // refused once only: nothing to hand over
  EXPECT_TRUE(limit.TakeLeftOut(t0 + milliseconds(999)).empty());  // its second still runs

  const std::vector<GuardLeftOutRecord> records = limit.TakeLeftOut(t0 + milliseconds(1000));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].overflow);
  EXPECT_EQ(records[0].uid, 1000u);
  EXPECT_EQ(records[0].name, "zzvva");
  EXPECT_EQ(records[0].count, 5u);
  EXPECT_EQ(limit.KeyCount(), 0u);  // both keys forgotten
  // Handed over once: the next record of that name starts afresh.
  EXPECT_TRUE(limit.Admit(1000, "zzvva", t0 + milliseconds(1001), leftOut));
  EXPECT_EQ(leftOut, 0u);
}

TEST(GuardRefusalLogTest, TableStaysBoundedAndCountsWhatFoundItFull) {
  RefusalRateLimit limit;
  const Clock::time_point t0{};
  std::uint64_t leftOut = 0;
  // One name for each of many users: no user meets the limit of its own.
  for (std::uint32_t i = 0; i < RefusalRateLimit::kMaxKeys; ++i) {
    ASSERT_TRUE(limit.Admit(1000 + i, "zzvv" + std::to_string(i), t0, leftOut));
  }
  limit.Admit(1000, "zzvv0", t0, leftOut);  // a known key is still counted as its own
  EXPECT_FALSE(limit.Admit(1000, "zzvvnew", t0 + milliseconds(500), leftOut));
  EXPECT_FALSE(limit.Admit(99999, "zzvvnew", t0 + milliseconds(500), leftOut));
  EXPECT_EQ(limit.KeyCount(), RefusalRateLimit::kMaxKeys);

  // A second on, the full table forgets its old keys to make room; what it forgets
  // counted is added to the overflow.
  EXPECT_TRUE(limit.Admit(1000, "zzvvnew", t0 + milliseconds(1000), leftOut));
  EXPECT_EQ(limit.KeyCount(), 1u);
  const std::vector<GuardLeftOutRecord> records = limit.TakeLeftOut(t0 + milliseconds(1000));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].overflow);
  EXPECT_EQ(records[0].count, 3u);
  EXPECT_TRUE(limit.TakeLeftOut(t0 + milliseconds(1000)).empty());
}

// A user who execs one file under ever new names gets a few records a second, not one
// for each name; the rest is counted for that user and handed over as one record.
TEST(GuardRefusalLogTest, EachUserHasAFewRecordsASecondWhateverTheNames) {
  RefusalRateLimit limit;
  const Clock::time_point t0{};
  std::uint64_t leftOut = 0;
  int admitted = 0;
  for (int i = 0; i < 100; ++i) {
    if (limit.Admit(1000, "zzvvname" + std::to_string(i), t0 + milliseconds(i), leftOut)) {
      ++admitted;
    }
  }
  EXPECT_EQ(admitted, static_cast<int>(RefusalRateLimit::kMaxPerUser));
  EXPECT_TRUE(limit.Admit(1001, "zzvvname0", t0 + milliseconds(100), leftOut))
      << "another user is not held back";

  EXPECT_TRUE(limit.Admit(1000, "zzvvlater", t0 + milliseconds(1000), leftOut))
      << "a new second, a new allowance";
  const std::vector<GuardLeftOutRecord> records = limit.TakeLeftOut(t0 + milliseconds(1000));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].overflow);
  EXPECT_EQ(records[0].uid, 1000u);
  EXPECT_EQ(records[0].name, "");
  EXPECT_EQ(records[0].count, 100u - RefusalRateLimit::kMaxPerUser);
  EXPECT_NE(GuardLeftOutMessage(records[0]).find("95 more refusals for UID 1000"),
            std::string::npos)
      << GuardLeftOutMessage(records[0]);
}

TEST(GuardRefusalLogTest, TextsQuoteWhatTheProcessChose) {
  GuardRefusalRecord record;
  record.name = "zz\"vv\\\n";
  record.pid = 4242;
  record.uid = 1000;
  record.path = "/home/u/zz\"vv\\\n";
  record.reason = GuardRefusalReason::UserList;
  EXPECT_EQ(GuardRefusalMessage(record),
            "Refused to start \"zz\\x22vv\\x5C\\x0A\" (PID 4242, UID 1000, file "
            "\"/home/u/zz\\x22vv\\x5C\\x0A\"): listed in the user's blacklist");
  EXPECT_EQ(GuardRefusalJournalFields(record), (std::vector<std::string>{
                                                   "MESSAGE=" + GuardRefusalMessage(record),
                                                   "MESSAGE_ID=5b022fc929a84cc3bbdfbaae72be03ea",
                                                   "PRIORITY=5",
                                                   "SYSLOG_IDENTIFIER=vivuve-guard",
                                                   "PROCESS_NAME=zz\"vv\\\n",
                                                   "PROCESS_PID=4242",
                                                   "PROCESS_UID=1000",
                                                   "EXECUTABLE=/home/u/zz\"vv\\\n",
                                                   "LISTED_BY=user",
                                               }));

  record = GuardRefusalRecord{"zzvv", 7, 1001, "", GuardRefusalReason::SystemPolicy, false, 12, ""};
  EXPECT_EQ(GuardRefusalMessage(record),
            "Refused to start \"zzvv\" (PID 7, UID 1001): listed by the system policy; 12 earlier "
            "refusals of this name for this user not recorded");
  const std::vector<std::string> fields = GuardRefusalJournalFields(record);
  EXPECT_EQ(std::vector<std::string>(fields.end() - 2, fields.end()),
            (std::vector<std::string>{"LISTED_BY=system", "LEFT_OUT=12"}));

  record = GuardRefusalRecord{"", 8, 1002, "/x/a", GuardRefusalReason::NameUnreadable, true, 0, ""};
  EXPECT_EQ(GuardRefusalMessage(record),
            "Refused to start \"\" (PID 8, UID 1002, file \"/x/a\" in the process's own mount "
            "namespace): its name cannot be read (a path longer than 4096 bytes) while a list is "
            "in force");
  const std::vector<std::string> unreadable = GuardRefusalJournalFields(record);
  EXPECT_EQ(std::vector<std::string>(unreadable.end() - 2, unreadable.end()),
            (std::vector<std::string>{"LISTED_BY=unreadable-name", "MOUNT_NAMESPACE=other"}));

  EXPECT_EQ(GuardLeftOutMessage(GuardLeftOutRecord{false, 1000, "z\x1bv", 1}),
            "1 more refusal of \"z\\x1Bv\" for UID 1000 not recorded");
  EXPECT_EQ(GuardLeftOutMessage(GuardLeftOutRecord{true, 0, "", 40}),
            "40 refusals not recorded: too many programs were refused at once");
  EXPECT_EQ(GuardLeftOutJournalFields(GuardLeftOutRecord{true, 0, "", 40}).back(), "LEFT_OUT=40");
}

// A refusal by content names the rule that matched, in words and in a field of its own.
TEST(GuardRefusalLogTest, ARefusalByContentNamesItsRule) {
  const std::string rule = "sha256:" + std::string(64, 'a');
  const GuardRefusalRecord record{"copy", 5, 1004, "/x/copy", GuardRefusalReason::ContentRule,
                                  false,  0, rule};
  EXPECT_EQ(GuardRefusalMessage(record),
            "Refused to start \"copy\" (PID 5, UID 1004, file \"/x/copy\"): its content matches "
            "a rule of the system policy (" +
                rule + ")");
  const std::vector<std::string> fields = GuardRefusalJournalFields(record);
  EXPECT_EQ(std::vector<std::string>(fields.end() - 2, fields.end()),
            (std::vector<std::string>{"LISTED_BY=content", "RULE=" + rule}));
}

// A start the audit names list is let through: its record says so in words and in the
// fields a log collector filters on.
TEST(GuardRefusalLogTest, AuditedStartsAreRecordedAsLetThrough) {
  const GuardRefusalRecord record{"zzvv", 9, 1003, "/x/zzvv", GuardRefusalReason::Audit,
                                  false,  2, ""};
  EXPECT_EQ(GuardRefusalMessage(record),
            "Would have refused to start \"zzvv\" (PID 9, UID 1003, file \"/x/zzvv\"): listed by "
            "the audit policy, let through; 2 earlier audited starts of this name for this user "
            "not recorded");
  const std::vector<std::string> fields = GuardRefusalJournalFields(record);
  EXPECT_EQ(std::vector<std::string>(fields.end() - 3, fields.end()),
            (std::vector<std::string>{"LISTED_BY=audit", "AUDIT=1", "LEFT_OUT=2"}));

  GuardLeftOutRecord leftOut{false, 1003, "zzvv", 3};
  leftOut.audit = true;
  EXPECT_EQ(GuardLeftOutMessage(leftOut),
            "3 more audited starts of \"zzvv\" for UID 1003 not recorded");
  const auto hasAuditField = [](const std::vector<std::string>& fields) {
    return std::find(fields.begin(), fields.end(), "AUDIT=1") != fields.end();
  };
  EXPECT_TRUE(hasAuditField(GuardLeftOutJournalFields(leftOut)));
  leftOut.audit = false;
  EXPECT_FALSE(hasAuditField(GuardLeftOutJournalFields(leftOut)));
}

}  // namespace
}  // namespace vivuve
