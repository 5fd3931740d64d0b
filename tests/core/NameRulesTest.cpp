// The small name rules: folding, service names, file parts, hex ids, the start argument.
#include "NameRules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vivuve {
namespace {

using namespace std::string_literals;

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(NameRulesTest, ServiceNameDropsOnlyTheLastExtensionOfTheFilePart) {
  const TextCase cases[] = {
      {"spooler.exe", "spooler"},
      {"a.b.exe", "a.b"},
      {"tool", "tool"},
      {"dir.d\\tool", "dir.d\\tool"},  // the '.' belongs to a folder: no extension
      {"c:tool", "c:tool"},
      {"c.x:tool", "c.x:tool"},  // a ':' after the '.' rules it out too
      {"c:\\dir\\svc.exe", "c:\\dir\\svc"},
      {"svc.", "svc"},
      {".exe", ""},
      {"", ""},
      {"name.EXE ", "name"},  // the extension runs to the end, blank included
      {"two words.exe", "two words"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServiceNameFromExeName(c.input), c.expected) << "input: \"" << c.input << '"';
  }
}

TEST(NameRulesTest, FilePartOfWindowsPathIsWhatFollowsTheLastBackslashOrColon) {
  const TextCase cases[] = {
      {"C:\\Program Files\\VivuVE\\vivuve.exe", "vivuve.exe"},
      {"c:vivuve.exe", "vivuve.exe"},
      {"vivuve.exe", "vivuve.exe"},
      {"dir\\", ""},
      {"C:", ""},
      {"", ""},
      {"a/b/c.exe", "a/b/c.exe"},  // '/' is not a separator of this rule
      {"\\\\server\\share\\x:y\\z.exe", "z.exe"},
      {"dir\\x:stream", "stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilePartOfWindowsPath(c.input), c.expected) << "input: \"" << c.input << '"';
  }
}

TEST(NameRulesTest, FoldingMapsOnlyLettersAToZ) {
  const TextCase cases[] = {
      {"svchost.exe", "SVCHOST.EXE"},
      {"MiXeD-Case_09", "MIXED-CASE_09"},
      {"az AZ `{@[", "AZ AZ `{@["},  // the neighbours of the letter ranges stay
      {"caf\xE9", "CAF\xE9"},        // an accented byte is not a letter a to z
      {"\xFF\x80\x7F", "\xFF\x80\x7F"},
      {"nul\0in"s, "NUL\0IN"s},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FoldAtoZ(std::string_view(c.input)), c.expected);
  }
  // Every byte: the 26 small letters become their capitals, every other byte stays.
  const std::string_view small = "abcdefghijklmnopqrstuvwxyz";
  const std::string_view capital = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const auto letter = small.find(c);
    const char expected = letter == std::string_view::npos ? c : capital[letter];
    EXPECT_EQ(FoldAtoZ(c), expected) << "byte " << byte;
  }
}

TEST(NameRulesTest, EqualFoldingAtoZComparesWholeNamesAfterFolding) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"notepad.exe", "NOTEPAD.EXE", true},
      {"Notepad.Exe", "nOTEPAD.eXE", true},
      {"", "", true},
      {"caf\xE9.exe", "CAF\xE9.EXE", true},
      {"caf\xE9.exe", "caf\xC9.exe", false},  // 0xE9 and 0xC9 are not folded onto each other
      {"notepad.exe", "notepad.exe ", false},
      {"notepad.exe", "notepad", false},
      {"a", "", false},
      {"[", "{", false},
      {"@", "`", false},
      {"a\0b"s, "A\0B"s, true},
      {"a\0b"s, "a\0c"s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFoldingAtoZ(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(EqualFoldingAtoZ(c.b, c.a), c.equal) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

TEST(NameRulesTest, HexIdIsZeroXAndEightUpperCaseDigits) {
  const struct {
    std::uint32_t value;
    const char* expected;
  } cases[] = {
      {4, "0x00000004"},          {1234, "0x000004D2"},     {0, "0x00000000"},
      {0xFFFFFFFF, "0xFFFFFFFF"}, {0xABCDEF, "0x00ABCDEF"}, {0x80000000, "0x80000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexId(c.value), c.expected);
}

TEST(NameRulesTest, OnlySlashHOrSlashHideInAnyCaseAsksForAHiddenStart) {
  const struct {
    std::string argument;
    bool hidden;
  } cases[] = {
      {"/hide", true},   {"/Hide", true},  {"/HIDE", true},    {"/h", true},   {"/H", true},
      {"/hIdE", true},   {"-h", false},    {"/HIDDEN", false}, {"/ H", false}, {"", false},
      {"/HIDE ", false}, {" /H", false},   {"H", false},       {"/", false},   {"\\H", false},
      {"/HID", false},   {"-hide", false}, {"/H\0"s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsHiddenStartArgument(c.argument), c.hidden) << '"' << c.argument << '"';
  }
}

}  // namespace
}  // namespace vivuve
