// The system guard's policy: who is refused which name, the names it never refuses, and
// the generation that tells the guard to forget what it allowed before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GuardPolicy.h"
#include "ProcessBackend.h"
#include "UnitProcesscontrol.h"

namespace vivuve {
namespace {

constexpr std::uint32_t kAlice = 1000;
constexpr std::uint32_t kBob = 1001;

TEST(GuardPolicyTest, DecidesBySystemListUserListAndUser) {
  GuardPolicy policy;
  policy.SetSystemNames({"zzvvsys", "zzvvboth"});
  policy.SetUserNames(kAlice, ":1.10", {"zzvvalice", "zzvvboth"});
  policy.SetUserNames(kAlice, ":1.11", {"zzvvalice2"});
  policy.SetUserNames(kBob, ":1.12", {"zzvvbob"});

  const struct {
    const char* name;
    std::uint32_t uid;
    GuardVerdict verdict;
  } cases[] = {
      {"zzvvsys", kAlice, GuardVerdict::RefuseSystem},
      {"zzvvsys", kBob, GuardVerdict::RefuseSystem},
      {"zzvvboth", kAlice, GuardVerdict::RefuseSystem},  // the system's word comes first
      {"zzvvalice", kAlice, GuardVerdict::RefuseUser},
      {"zzvvalice2", kAlice, GuardVerdict::RefuseUser},  // the union of the user's sources
      {"zzvvalice", kBob, GuardVerdict::Allow},          // one user's list binds only that user
      {"zzvvbob", kBob, GuardVerdict::RefuseUser},
      {"zzvvbob", kAlice, GuardVerdict::Allow},
      {"zzvvsys", 0, GuardVerdict::Allow},       // root is never refused
      {"ZZVVSYS", kAlice, GuardVerdict::Allow},  // byte for byte, letter case included
      {"zzvvsys ", kAlice, GuardVerdict::Allow},
      {"zzvvsy", kAlice, GuardVerdict::Allow},
      {"zzvvsys.exe", kAlice, GuardVerdict::Allow},
      {"", kAlice, GuardVerdict::Allow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.Decide(c.name, c.uid), c.verdict) << c.name << " uid " << c.uid;
    EXPECT_EQ(policy.Table()->Decide(c.name, c.uid), c.verdict) << "table: " << c.name;
  }
  EXPECT_EQ(policy.SystemCount(), 2u);
  EXPECT_EQ(policy.UserCount(), 4u);  // zzvvboth, zzvvalice, zzvvalice2, zzvvbob

  // A source gone, or emptied, takes only its own names with it.
  policy.DropSource(":1.11");
  EXPECT_EQ(policy.Decide("zzvvalice2", kAlice), GuardVerdict::Allow);
  EXPECT_EQ(policy.Decide("zzvvalice", kAlice), GuardVerdict::RefuseUser);
  policy.SetUserNames(kAlice, ":1.10", {});
  EXPECT_EQ(policy.Decide("zzvvalice", kAlice), GuardVerdict::Allow);
  EXPECT_EQ(policy.UserCount(), 1u);
}

// The exec gate reads who starts a program only where that can change the answer: a name
// it calls independent of the user is let through for every user, root included.
TEST(GuardPolicyTest, AnAnswerDependsOnTheUserWhereAListOrAContentRuleCouldChangeIt) {
  GuardPolicy policy;
  policy.SetSystemNames({"zzvvsys"});
  policy.SetAuditNames({"zzvvaudit"});
  policy.SetUserNames(kAlice, ":1.10", {"zzvvalice"});
  policy.SetUserNames(kBob, ":1.11", {"zzvvbob"});
  const struct {
    const char* name;
    bool depends;
  } cases[] = {
      {"zzvvsys", true},   {"zzvvaudit", true},  {"zzvvalice", true}, {"zzvvbob", true},
      {"zzvvnone", false}, {"ZZVVALICE", false}, {"", false},
  };
  const auto table = policy.Table();
  for (const auto& c : cases) {
    EXPECT_EQ(table->DependsOnUser(c.name), c.depends) << c.name;
    if (c.depends) continue;
    for (const std::uint32_t uid : {0u, kAlice, kBob, 4242u, 0xFFFFFFFFu}) {
      EXPECT_EQ(table->Decide(c.name, uid), GuardVerdict::Allow) << c.name << " uid " << uid;
    }
  }
  policy.SetContentRules({std::string(64, 'a')}, {});
  EXPECT_TRUE(policy.Table()->DependsOnUser("zzvvnone")) << "root's starts are not checked";
}

// Audit names let a start through to be recorded; a list that refuses the name wins, and
// root is never recorded. A file of a name newly audited must ask the guard again.
TEST(GuardPolicyTest, AuditNamesLetThroughUnlessARefusingListHoldsThem) {
  GuardPolicy policy;
  policy.SetSystemNames({"zzvvsys"});
  policy.SetUserNames(kAlice, ":1.10", {"zzvvalice"});
  const std::uint64_t widenings = policy.Widenings();
  policy.SetAuditNames({"zzvvtried", "zzvvsys", "zzvvalice"});
  EXPECT_GT(policy.Widenings(), widenings);
  EXPECT_TRUE(policy.ListedForAnyone("zzvvtried"));

  const struct {
    const char* name;
    std::uint32_t uid;
    GuardVerdict verdict;
  } cases[] = {
      {"zzvvtried", kAlice, GuardVerdict::AllowAudited},
      {"zzvvtried", kBob, GuardVerdict::AllowAudited},
      {"zzvvtried", 0, GuardVerdict::Allow},
      {"zzvvsys", kBob, GuardVerdict::RefuseSystem},    // in both: refused
      {"zzvvalice", kAlice, GuardVerdict::RefuseUser},  // the user's own list too
      {"zzvvalice", kBob, GuardVerdict::AllowAudited},
      {"zzvvtrie", kAlice, GuardVerdict::Allow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.Decide(c.name, c.uid), c.verdict) << c.name << " uid " << c.uid;
    EXPECT_EQ(policy.Table()->Decide(c.name, c.uid), c.verdict) << "table: " << c.name;
  }
  policy.SetAuditNames({});
  EXPECT_EQ(policy.Decide("zzvvtried", kAlice), GuardVerdict::Allow);
}

// A rule by content refuses a file whatever its name lets it do, to everyone but root;
// an audit rule by content audits a file its name lets through.
TEST(GuardPolicyTest, ContentRulesDecideAfterTheName) {
  const std::string listed(64, 'a');
  const std::string audited(64, 'b');
  const std::string other(64, 'c');
  GuardPolicy policy;
  policy.SetSystemNames({"zzvvsys"});
  const std::uint64_t widenings = policy.Widenings();
  policy.SetContentRules({listed}, {audited});
  EXPECT_GT(policy.Widenings(), widenings) << "files allowed before must be asked again";
  EXPECT_EQ(policy.ContentRuleCount(), 2u);
  const auto table = policy.Table();
  EXPECT_TRUE(table->ChecksContentOf(kAlice));
  EXPECT_FALSE(table->ChecksContentOf(0));

  const struct {
    const std::string& digest;
    std::uint32_t uid;
    GuardVerdict byName;
    GuardVerdict verdict;
  } cases[] = {
      {listed, kAlice, GuardVerdict::Allow, GuardVerdict::RefuseContent},
      {listed, kAlice, GuardVerdict::AllowAudited, GuardVerdict::RefuseContent},
      {listed, 0, GuardVerdict::Allow, GuardVerdict::Allow},
      {audited, kBob, GuardVerdict::Allow, GuardVerdict::AllowAudited},
      {audited, kBob, GuardVerdict::RefuseSystem, GuardVerdict::RefuseSystem},
      {other, kAlice, GuardVerdict::Allow, GuardVerdict::Allow},
      {other, kAlice, GuardVerdict::RefuseUser, GuardVerdict::RefuseUser},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table->DecideContent(c.digest, c.uid, c.byName), c.verdict)
        << c.digest.substr(0, 4) << " uid " << c.uid;
  }
  policy.SetContentRules({}, {});
  EXPECT_FALSE(policy.Table()->ChecksContentOf(kAlice));
}

// A table taken for the exec gate keeps deciding as the policy stood when it was taken,
// whatever changes after; a new table sees the change.
TEST(GuardPolicyTest, DecisionTableKeepsItsMomentWhileThePolicyChanges) {
  GuardPolicy policy;
  policy.SetSystemNames({"zzvvsys"});
  policy.SetUserNames(kAlice, ":1.1", {"zzvvold"});
  const auto before = policy.Table();
  EXPECT_TRUE(before->HasNamesFor(kBob)) << "the system names bind every user";

  policy.SetUserNames(kAlice, ":1.1", {"zzvvnew"});
  policy.SetUserNames(kAlice, ":1.2", {"zzvvsecond"});
  policy.SetUserNames(kBob, ":1.3", {"zzvvbob"});
  policy.SetSystemNames({});
  const auto after = policy.Table();

  EXPECT_EQ(before->Decide("zzvvold", kAlice), GuardVerdict::RefuseUser);
  EXPECT_EQ(before->Decide("zzvvnew", kAlice), GuardVerdict::Allow);
  EXPECT_EQ(before->Decide("zzvvbob", kBob), GuardVerdict::Allow);
  EXPECT_EQ(before->Decide("zzvvsys", kBob), GuardVerdict::RefuseSystem);
  EXPECT_EQ(after->Decide("zzvvold", kAlice), GuardVerdict::Allow);
  EXPECT_EQ(after->Decide("zzvvnew", kAlice), GuardVerdict::RefuseUser);
  EXPECT_EQ(after->Decide("zzvvsecond", kAlice), GuardVerdict::RefuseUser);
  EXPECT_EQ(after->Decide("zzvvbob", kBob), GuardVerdict::RefuseUser);
  EXPECT_EQ(after->Decide("zzvvsys", kBob), GuardVerdict::Allow);
  EXPECT_LT(before->Widenings(), after->Widenings());

  policy.SetUserNames(kBob, ":1.3", {});
  EXPECT_FALSE(policy.Table()->HasNamesFor(kBob)) << "no system names, no list of bob's";
  EXPECT_TRUE(policy.Table()->HasNamesFor(kAlice));
  EXPECT_EQ(policy.UserCountOf(kAlice), 2u);
  EXPECT_EQ(policy.UserCountOf(kBob), 0u);
}

TEST(GuardPolicyTest, SameNameFromTwoSourcesStaysUntilBothAreGone) {
  GuardPolicy policy;
  policy.SetUserNames(kAlice, "a", {"zzvvx", "zzvvx"});
  policy.SetUserNames(kAlice, "b", {"zzvvx"});
  EXPECT_EQ(policy.UserCount(), 1u);
  policy.DropSource("a");
  EXPECT_EQ(policy.Decide("zzvvx", kAlice), GuardVerdict::RefuseUser);
  policy.DropSource("b");
  EXPECT_EQ(policy.Decide("zzvvx", kAlice), GuardVerdict::Allow);
}

TEST(GuardPolicyTest, NeverRefusedNamesAreLeftOutAndReportedOnce) {
  // The guard's and the tray program's names on either platform, the fourteen fixed
  // protected names, and the names this platform's backend protects.
  std::vector<std::string> never = {
      "vivuve-guard", "vivuve",       "vivuve-guard.exe", "vivuve.exe",  "System",    "svchost.exe",
      "services.exe", "winlogon.exe", "tIntsvr.exe",      "wuauclt.exe", "smss.exe",  "mdm.exe",
      "avp.exe",      "clipsrv.exe",  "netdde.exe",       "spoolsv.exe", "lsass.exe", "csrss.exe",
  };
  const auto& platform = ActiveProcessBackend().PlatformProtectedNames();
  never.insert(never.end(), platform.begin(), platform.end());

  std::vector<std::string> listed = never;
  listed.push_back("zzvvlisted");
  listed.push_back("vivuve");  // a second time: reported once
  listed.push_back("");        // an empty line names no file
  GuardPolicy policy;
  std::vector<std::string> ignored;
  policy.SetSystemNames(listed, &ignored);
  EXPECT_EQ(ignored, never);
  EXPECT_EQ(policy.SystemNames(), std::vector<std::string>{"zzvvlisted"});

  policy.SetUserNames(kAlice, "a", never);
  EXPECT_EQ(policy.UserCount(), 0u);
  for (const std::string& name : never) {
    EXPECT_TRUE(IsNeverRefusedByGuard(name)) << name;
    EXPECT_EQ(policy.Decide(name, kAlice), GuardVerdict::Allow) << name;
  }
  // Only the exact names: the same letters in another case may be refused.
  EXPECT_FALSE(IsNeverRefusedByGuard("VIVUVE"));
  EXPECT_FALSE(IsNeverRefusedByGuard("vivuve-guard2"));
  for (const char* name : {"system", "tlntsvr.exe", "svchost", "zzvvlisted", ""}) {
    EXPECT_FALSE(IsNeverRefusedByGuard(name)) << name;
  }
}

// The generation moves with every change of what is refused; the widenings (which drop
// the ignore marks) only when a name becomes listed that no list held before.
TEST(GuardPolicyTest, GenerationAndWideningsMoveExactlyWhenTheyMust) {
  GuardPolicy policy;
  std::uint64_t seenGeneration = policy.Generation();
  std::uint64_t seenWidenings = policy.Widenings();
  const auto moved = [](std::uint64_t now, std::uint64_t& seen) {
    const bool result = now != seen;
    seen = now;
    return result;
  };
  const struct {
    const char* step;
    void (*apply)(GuardPolicy&);
    bool changes;
    bool widens;
  } steps[] = {
      {"system set",
       [](GuardPolicy& p) {
         p.SetSystemNames({"zzvva", "zzvvb"});
       },
       true, true},
      {"same system names reordered, doubled",
       [](GuardPolicy& p) {
         p.SetSystemNames({"zzvvb", "zzvva", "zzvva"});
       },
       false, false},
      {"only a never-refused name added",
       [](GuardPolicy& p) {
         p.SetSystemNames({"zzvvb", "zzvva", "vivuve"});
       },
       false, false},
      {"system name dropped", [](GuardPolicy& p) { p.SetSystemNames({"zzvva"}); }, true, true},
      {"user source added", [](GuardPolicy& p) { p.SetUserNames(kAlice, "s", {"zzvvu"}); }, true,
       true},
      {"same user names again", [](GuardPolicy& p) { p.SetUserNames(kAlice, "s", {"zzvvu"}); },
       false, false},
      {"user names changed",
       [](GuardPolicy& p) {
         p.SetUserNames(kAlice, "s", {"zzvvu", "zzvvv"});
       },
       true, true},
      {"source's user changed",
       [](GuardPolicy& p) {
         p.SetUserNames(kBob, "s", {"zzvvu", "zzvvv"});
       },
       true, false},
      {"user names narrowed", [](GuardPolicy& p) { p.SetUserNames(kBob, "s", {"zzvvu"}); }, true,
       false},
      {"a user lists a system name", [](GuardPolicy& p) { p.SetUserNames(kAlice, "t", {"zzvva"}); },
       true, false},
      {"a second source lists a held name",
       [](GuardPolicy& p) { p.SetUserNames(kBob, "t2", {"zzvvu"}); }, true, false},
      {"unknown source dropped", [](GuardPolicy& p) { p.DropSource("other"); }, false, false},
      {"unknown source emptied", [](GuardPolicy& p) { p.SetUserNames(kBob, "other", {}); }, false,
       false},
      {"source dropped", [](GuardPolicy& p) { p.DropSource("s"); }, true, false},
      {"the name listed again", [](GuardPolicy& p) { p.SetUserNames(kAlice, "t", {"zzvvv"}); },
       true, true},
  };
  for (const auto& s : steps) {
    s.apply(policy);
    EXPECT_EQ(moved(policy.Generation(), seenGeneration), s.changes) << s.step;
    EXPECT_EQ(moved(policy.Widenings(), seenWidenings), s.widens) << s.step;
  }
  // What is listed for anyone now: the system's zzvva, Bob's zzvvu (t2), Alice's zzvvv.
  for (const char* name : {"zzvva", "zzvvu", "zzvvv"}) {
    EXPECT_TRUE(policy.ListedForAnyone(name)) << name;
  }
  for (const char* name : {"zzvvb", "zzvvx", "vivuve"}) {
    EXPECT_FALSE(policy.ListedForAnyone(name)) << name;
  }
}

// The count of user entries, and of users with a list, after each change: a source's list
// replaced where another source of the same user holds some of its names, a source handed
// to another user, a source dropped.
TEST(GuardPolicyTest, UserCountFollowsEveryChange) {
  GuardPolicy policy;
  const auto expect = [&policy](std::size_t entries, std::size_t users) {
    EXPECT_EQ(policy.UserCount(), entries);
    EXPECT_EQ(policy.UserListCount(), users);
    EXPECT_EQ(policy.UserLists().size(), users);
  };
  policy.SetUserNames(kAlice, "a", {"zzvvx", "zzvvy"});
  expect(2, 1);
  policy.SetUserNames(kAlice, "b", {"zzvvy", "zzvvz"});
  expect(3, 1);
  policy.SetUserNames(kAlice, "a", {"zzvvz"});  // zzvvy stays with b
  expect(2, 1);
  policy.SetUserNames(kBob, "b", {"zzvvy", "zzvvz"});  // b now of another user
  expect(3, 2);
  policy.DropSource("a");
  expect(2, 1);
  policy.SetUserNames(kBob, "b", {});
  expect(0, 0);
}

}  // namespace
}  // namespace vivuve
