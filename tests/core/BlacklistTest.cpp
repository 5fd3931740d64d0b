// The blacklist without a window: removal and selection, its observers, the add rules of
// the two pages, and the type-ahead, as tables.
#include <gtest/gtest.h>

#include "Blacklist.h"
#include "ProcessBackend.h"
#include "TypeAheadCases.h"

namespace vivuve {
namespace {

using Strings = std::vector<std::string>;

// The remove command pressed twice: the first press removes the selected entry, and
// since nothing is selected afterwards, the second removes nothing.
TEST(BlacklistTest, RemovalLeavesNothingSelected) {
  struct Case {
    const char* what;
    Strings entries;
    int selected;
    Strings afterFirst;
  };
  const Case cases[] = {
      {"the last entry", {"a", "b", "c"}, 2, {"a", "b"}},
      {"a middle entry", {"a", "b", "c"}, 1, {"a", "c"}},
      {"the first entry", {"a", "b", "c"}, 0, {"b", "c"}},
      {"the only entry", {"only"}, 0, {}},
      {"one of two equal entries", {"twice", "twice"}, 1, {"twice"}},
      {"nothing selected", {"a", "b"}, -1, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Blacklist list;
    list.Assign(c.entries);
    list.Select(c.selected);
    EXPECT_EQ(list.RemoveSelected(), c.selected >= 0);
    EXPECT_EQ(list.Entries(), c.afterFirst);
    EXPECT_EQ(list.Selected(), -1);
    EXPECT_FALSE(list.RemoveSelected());  // the second press
    EXPECT_EQ(list.Entries(), c.afterFirst);
  }
}

TEST(BlacklistTest, SelectionOutsideTheEntriesIsNone) {
  Blacklist list;
  list.Assign({"a", "b"});
  for (const int index : {-1, 2, 7}) {
    list.Select(0);
    list.Select(index);
    EXPECT_EQ(list.Selected(), -1) << index;
  }
  list.Select(1);
  list.Assign({"c"});  // a load selects nothing
  EXPECT_EQ(list.Selected(), -1);
}

TEST(BlacklistTest, AddRulesOfTheTwoPages) {
  const std::string own = ActiveProcessBackend().OwnExecutableName();
  ASSERT_FALSE(own.empty());
  struct Case {
    const char* what;
    Strings entries;
    std::string name;
    AddDecision page0;  // the selected process
    AddDecision page1;  // a chosen file
  };
  using D = AddDecision;
  const Case cases[] = {
      {"a new name", {"other"}, "tool", D::Append, D::Append},
      {"listed in the same case", {"tool"}, "tool", D::AlreadyListed, D::Append},
      {"listed in capitals", {"TOOL.EXE"}, "tool.exe", D::AlreadyListed, D::Append},
      {"listed in small letters", {"tool.exe"}, "Tool.Exe", D::AlreadyListed, D::Append},
      {"only a-z fold: an accented capital is another byte",
       {"\xC9t\xE9"},
       "\xE9t\xE9",
       D::Append,
       D::Append},
      {"a protected name", {}, "lsass.exe", D::Refused, D::Refused},
      {"protected names match in their own case only", {}, "LSASS.EXE", D::Append, D::Append},
      {"listed and protected (read from the file)",
       {"LSASS.EXE"},
       "lsass.exe",
       D::AlreadyListed,
       D::Refused},
      {"the program's own name", {}, own, D::Refused, D::Refused},
      {"an empty entry matches no name", {""}, "tool", D::Append, D::Append},
      // The file would hold the rest of the name as an entry of its own.
      {"a line feed in the name", {}, "zq\nzzvictim", D::Refused, D::Refused},
      {"a carriage return in the name", {}, "zq\rzzvictim", D::Refused, D::Refused},
      {"a NUL byte in the name", {}, std::string("zq\0zzvictim", 11), D::Refused, D::Refused},
      {"a protected name after the line feed", {}, "tool\nsshd", D::Refused, D::Refused},
      {"a line break at the end", {}, "tool\r\n", D::Refused, D::Refused},
      // Refused before the duplicate test: no warning-free silence for such a name.
      {"listed before the line feed", {"zq"}, "zq\nzzvictim", D::Refused, D::Refused},
      {"other control bytes stay", {}, "tab\tname", D::Append, D::Append},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Blacklist list;
    list.Assign(c.entries);
    EXPECT_EQ(DecideAddSelectedProcess(list, c.name), c.page0);
    EXPECT_EQ(DecideAddFile(c.name), c.page1);
  }
  EXPECT_EQ(RefusalText("lsass.exe"), "lsass.exe can not add to BLACKLIST.");
}

TEST(BlacklistTest, TypeAheadFindsTheNextNameWithThatFirstLetter) {
  TProcInfoList list;
  for (const std::string& name : testing::TypeAheadNames()) {
    TProcInfo info;
    info.ExeName = name;
    list.push_back(info);
  }
  for (const auto& c : testing::TypeAheadCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TypeAheadRow(list, c.selected, c.typed), c.expected);
  }

  TProcInfoList withEmptyName = list;
  withEmptyName[1].ExeName.clear();  // an empty name matches nothing
  EXPECT_EQ(TypeAheadRow(withEmptyName, 1, "s"), 7);
  EXPECT_EQ(TypeAheadRow({}, 1, "a"), 0);
}

// Whoever depends on the entries hears of each change of them, after it, and of no other.
TEST(BlacklistTest, ObserversHearOfEachChangeOfTheEntries) {
  Blacklist list;
  std::vector<Strings> heardByFirst;
  std::vector<Strings> heardBySecond;
  const int first = list.AddObserver(
      [&](const Blacklist& changed) { heardByFirst.push_back(changed.Entries()); });
  list.AddObserver([&](const Blacklist& changed) { heardBySecond.push_back(changed.Entries()); });

  list.Assign({"a", "b"});
  list.Append("c");
  list.Select(1);  // the selection alone is no change of the entries
  list.RemoveSelected();
  list.RemoveSelected();  // nothing selected: nothing changes
  list.Assign({});
  const std::vector<Strings> expected{{"a", "b"}, {"a", "b", "c"}, {"a", "c"}, {}};
  EXPECT_EQ(heardByFirst, expected);
  EXPECT_EQ(heardBySecond, expected);

  list.RemoveObserver(first);
  list.Append("d");
  EXPECT_EQ(heardByFirst.size(), expected.size());
  EXPECT_EQ(heardBySecond.back(), Strings{"d"});
}

}  // namespace
}  // namespace vivuve
