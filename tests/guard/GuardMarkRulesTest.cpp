// What the exec gate marks, as tables: the lines of /proc/self/mountinfo, which file
// systems are asked about, and which allowed files may skip the question.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "GuardMarkRules.h"

namespace vivuve {
namespace {

// Each row's expected entry holds the mount point after unescaping and the type that follows the "
// - " field: \040, \011 and \134 become a space, a tab and a backslash, while a backslash without
// three octal digits after it, as "\09" or a final "\04", stays as written. A line that is too
// short, that has no lone "-" field, or that is empty gives no entry.
TEST(GuardMarkRulesTest, MountInfoLinesGiveTheUnescapedMountPointAndType) {
  const struct {
    const char* line;
    std::optional<MountInfoEntry> entry;
  } cases[] = {
      {"22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw", MountInfoEntry{"/", "ext4"}},
      {"30 22 0:26 / /run/user/1000 rw - tmpfs tmpfs rw",
       MountInfoEntry{"/run/user/1000", "tmpfs"}},
      {"31 22 0:27 / /mnt/a\\040b\\011c\\134d rw shared:2 master:3 - ext4 /dev/x rw",
       MountInfoEntry{"/mnt/a b\tc\\d", "ext4"}},
      {"32 22 0:28 / /home/u/remote rw,nosuid - fuse.sshfs host: rw",
       MountInfoEntry{"/home/u/remote", "fuse.sshfs"}},
      {"33 22 0:29 / /mnt/odd\\09 rw - ext4 /dev/y rw", MountInfoEntry{"/mnt/odd\\09", "ext4"}},
      {"33 22 0:29 / /mnt/end\\04 rw - ext4 /dev/y rw", MountInfoEntry{"/mnt/end\\04", "ext4"}},
      {"too short", std::nullopt},
      {"1 2 3:4 / /x rw no-separator ext4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<MountInfoEntry> got = ParseMountInfoLine(c.line);
    // ASSERT rather than EXPECT, so that the row stops before got or c.entry is dereferenced when
    // only one of them holds a value.
    ASSERT_EQ(got.has_value(), c.entry.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->mountPoint, c.entry->mountPoint) << c.line;
    EXPECT_EQ(got->type, c.entry->type) << c.line;
  }
}

// The table expects a match on the whole type: "fuse", "fuseblk" and types beginning "fuse." are
// served by a user process, "fusectl" is a pseudo file system, and "fusefake" shares only the
// letters and is still marked.
TEST(GuardMarkRulesTest, FileSystemsServedByAUserProcessAreNotMarked) {
  const struct {
    const char* type;
    MountMarking marking;
  } cases[] = {
      {"ext4", MountMarking::Mark},
      {"tmpfs", MountMarking::Mark},
      {"overlay", MountMarking::Mark},
      {"nfs4", MountMarking::Mark},
      {"proc", MountMarking::PseudoFileSystem},
      {"cgroup2", MountMarking::PseudoFileSystem},
      {"fusectl", MountMarking::PseudoFileSystem},
      {"fuse", MountMarking::ServedByUserProcess},
      {"fuseblk", MountMarking::ServedByUserProcess},
      {"fuse.sshfs", MountMarking::ServedByUserProcess},
      {"fuse.portal", MountMarking::ServedByUserProcess},
      {"fusefake", MountMarking::Mark},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseMountMarking(c.type), c.marking) << c.type;
}

// Each fact alone that lets an ordinary user give the file another name or content
// keeps the mark off.
TEST(GuardMarkRulesTest, OnlyFilesNobodyButRootCanRenameOrWriteAreIgnoreMarked) {
  // The baseline is a root-owned regular file with one link and mode 0755, at an absolute path, in
  // a root-owned folder of mode 0755 that still holds it. namesChangeOutsideKernel and pathDeleted
  // keep their defaults, which the first expectation needs to allow the skip.
  IgnoreMarkFacts good;
  good.regularFile = true;
  good.ownerUid = 0;
  // 0100 is the regular-file type bit; 0100775 adds group write (020), and 0100777 adds write for
  // others too.
  good.mode = 0100755;
  good.links = 1;
  good.pathAbsolute = true;
  good.folderFound = true;
  good.folderOwnerUid = 0;
  // 040 is the directory type; 041777 adds the sticky bit along with write for everyone, and it is
  // still refused.
  good.folderMode = 040755;
  good.folderHoldsTheFile = true;
  EXPECT_TRUE(MayIgnoreMark(good));

  const struct {
    const char* what;
    // A plain function pointer, so each spoiler must be a lambda without captures.
    void (*spoil)(IgnoreMarkFacts&);
  } spoilers[] = {
      {"not a plain file", [](IgnoreMarkFacts& f) { f.regularFile = false; }},
      {"a user's file", [](IgnoreMarkFacts& f) { f.ownerUid = 1000; }},
      {"writable by everyone", [](IgnoreMarkFacts& f) { f.mode = 0100777; }},
      {"writable by its group", [](IgnoreMarkFacts& f) { f.mode = 0100775; }},
      {"a second link", [](IgnoreMarkFacts& f) { f.links = 2; }},
      {"names kept by a server", [](IgnoreMarkFacts& f) { f.namesChangeOutsideKernel = true; }},
      {"a relative path", [](IgnoreMarkFacts& f) { f.pathAbsolute = false; }},
      {"a deleted file", [](IgnoreMarkFacts& f) { f.pathDeleted = true; }},
      {"no folder here", [](IgnoreMarkFacts& f) { f.folderFound = false; }},
      {"a user's folder", [](IgnoreMarkFacts& f) { f.folderOwnerUid = 1000; }},
      {"a folder everyone may write", [](IgnoreMarkFacts& f) { f.folderMode = 041777; }},
      {"a folder its group may write", [](IgnoreMarkFacts& f) { f.folderMode = 040775; }},
      {"another file under that name", [](IgnoreMarkFacts& f) { f.folderHoldsTheFile = false; }},
  };
  for (const auto& s : spoilers) {
    // A fresh copy for each row, so exactly one fact differs from the baseline; s.what names the
    // row that fails.
    IgnoreMarkFacts facts = good;
    s.spoil(facts);
    EXPECT_FALSE(MayIgnoreMark(facts)) << s.what;
  }
}

}  // namespace
}  // namespace vivuve
