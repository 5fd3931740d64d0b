// The byte format of "blacklist.lst", written and split, as tables.
#include "BlacklistFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vivuve {
namespace {

using namespace std::string_literals;
using Entries = std::vector<std::string>;

// Bytes of a file, the entries they load as, and the bytes those entries are saved as.
struct FormatCase {
  // Label for SCOPED_TRACE, so a failing assertion names the case it came from.
  const char* what;
  // Cases with a zero byte inside use the s suffix, so the std::string keeps the bytes after the
  // first NUL instead of stopping there.
  std::string bytes;
  Entries entries;
  // Every entry is written with CR LF after it, the last included, so "a.exe\r\nb.exe" saves with
  // a final break.
  std::string saved;
};

// Load rules: CR LF, a lone LF or a lone CR each end a line. LF CR is two breaks, so "a\n\rb"
// loads as a, "", b. A break at the very end adds no empty entry. The first NUL ends the text.
// Blanks, letter case, duplicates, high bytes and a BOM are kept as they are.
const FormatCase kFormatCases[] = {
    {"zero bytes", "", {}, ""},
    {"one line with CR LF", "a.exe\r\n", {"a.exe"}, "a.exe\r\n"},
    {"two names, no final break", "a.exe\r\nb.exe", {"a.exe", "b.exe"}, "a.exe\r\nb.exe\r\n"},
    {"name LF LF name", "a.exe\n\nb.exe", {"a.exe", "", "b.exe"}, "a.exe\r\n\r\nb.exe\r\n"},
    {"single CR LF", "\r\n", {""}, "\r\n"},
    {"single LF", "\n", {""}, "\r\n"},
    {"single CR", "\r", {""}, "\r\n"},
    {"two CR LF", "\r\n\r\n", {"", ""}, "\r\n\r\n"},
    {"lone CR between names", "a\rb", {"a", "b"}, "a\r\nb\r\n"},
    {"lone CR at the end", "a\r", {"a"}, "a\r\n"},
    {"lone LF at the end", "a\n", {"a"}, "a\r\n"},
    {"LF CR: a line, then an empty one", "a\n\rb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
    {"LF CR at the end", "a\n\r", {"a", ""}, "a\r\n\r\n"},
    {"CR CR", "a\r\rb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
    {"CR LF LF", "a\r\n\nb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
    {"blanks kept", "  a.exe \r\n\tb \r\n", {"  a.exe ", "\tb "}, "  a.exe \r\n\tb \r\n"},
    {"blank line", " \r\n", {" "}, " \r\n"},
    {"UTF-8 BOM stays at the front",
     "\xEF\xBB\xBF"
     "a.exe\r\nb.exe\r\n",
     {"\xEF\xBB\xBF"
      "a.exe",
      "b.exe"},
     "\xEF\xBB\xBF"
     "a.exe\r\nb.exe\r\n"},
    {"UTF-16LE ends at the first zero byte",
     "\xFF\xFE"
     "a\0.\0e\0x\0e\0\r\0\n\0"s,
     {"\xFF\xFE"
      "a"},
     "\xFF\xFE"
     "a\r\n"},
    {"NUL in the middle ends the text",
     "a.exe\r\nb\0c.exe\r\nd.exe\r\n"s,
     {"a.exe", "b"},
     "a.exe\r\nb\r\n"},
    {"NUL at the start", "\0a.exe\r\n"s, {}, ""},
    {"NUL right after a break", "a\r\n\0b"s, {"a"}, "a\r\n"},
    {"NUL between CR and LF", "a\r\0\nb"s, {"a"}, "a\r\n"},
    {"high bytes kept",
     "caf\xE9.exe\r\n\x80\xFF\r\n",
     {"caf\xE9.exe", "\x80\xFF"},
     "caf\xE9.exe\r\n\x80\xFF\r\n"},
    {"case and duplicates kept",
     "A.EXE\r\na.exe\r\nA.EXE\r\n",
     {"A.EXE", "a.exe", "A.EXE"},
     "A.EXE\r\na.exe\r\nA.EXE\r\n"},
};

// Loading and saving are checked separately: saved need not equal bytes, e.g. "\n" loads as {""}
// and saves as "\r\n".
TEST(BlacklistFormatTest, FileBytesLoadAndSaveByTheLineRules) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SplitBlacklistText(c.bytes), c.entries);
    EXPECT_EQ(JoinBlacklistText(c.entries), c.saved);
  }
}

// Saving always writes CR LF after each entry, so an empty entry survives a round trip. {""} saves
// as "\r\n", which loads back as {""}, while {} saves as "" and loads back as {}.
TEST(BlacklistFormatTest, SavedEntriesLoadBackUnchanged) {
  const Entries lists[] = {
      {},
      {""},
      {"", ""},
      {"a.exe"},
      {"a.exe", "", "b.exe"},
      {"", "a.exe", ""},
      {" lead", "trail ", " ", "\t"},
      {"x.exe", "X.EXE", "x.exe"},
      {"\xEF\xBB\xBF"
       "bom",
       "\xE9\x80\xFF"},
      {std::string(300, 'n'), "short"},
  };
  for (const Entries& entries : lists) {
    const std::string saved = JoinBlacklistText(entries);
    // PrintToString shows CR, LF and high bytes escaped in the failure message.
    EXPECT_EQ(SplitBlacklistText(saved), entries) << "saved as: " << testing::PrintToString(saved);
    // Loading and saving again reproduces the file byte for byte.
    EXPECT_EQ(JoinBlacklistText(SplitBlacklistText(saved)), saved);
  }
}

}  // namespace
}  // namespace vivuve
