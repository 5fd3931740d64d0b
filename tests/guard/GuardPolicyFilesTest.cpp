// The guard's policy files on real folders: root's files taken in order, in both line
// formats; files and folders another user owns or may write, links, FIFOs, folders and
// oversized files refused with the reason, while the trusted rest is still taken.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cctype>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BlacklistFileAccess.h"
#include "GuardPolicyFiles.h"

namespace vivuve {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

class GuardPolicyFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the files must belong to root and nobody";
    std::string templ = (fs::temp_directory_path() / "vivuve-guard-policy-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;  // root's, mode 0700
    fs::create_directory(dropIns());
    ::chmod(dropIns().c_str(), 0755);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path dropIns() const { return dir_ / "blacklist.d"; }

  static void Write(const fs::path& path, const std::string& bytes, mode_t mode = 0644,
                    uid_t owner = 0) {
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::lchown(path.c_str(), owner, 0), 0);
  }

  GuardPolicyLoad Load() const { return LoadGuardPolicy(dir_.string()); }

  fs::path dir_;
};

TEST_F(GuardPolicyFilesTest, TakesMainFileThenDropInsInByteOrderOfNames) {
  Write(dir_ / "blacklist.lst", "zzvva\nzzvvb\n");          // LF
  Write(dropIns() / "20-x.lst", "zzvvd\r\n\r\nzzvve\r\n");  // CR LF, an empty line
  Write(dropIns() / "10-y.lst", "zzvvc");                   // no line break at the end
  Write(dropIns() / "a.lst", "zzvvg\n");
  Write(dropIns() / "B.lst", "zzvvf\n");  // capitals sort before small letters
  // Not "*.lst": never read, so never refused either.
  Write(dropIns() / "notes.txt", "zzvvx\n", 0666, kNobody);
  Write(dropIns() / ".hidden.lst", "zzvvx\n", 0666, kNobody);
  Write(dropIns() / "c.lst.dpkg-old", "zzvvx\n", 0666, kNobody);

  const GuardPolicyLoad load = Load();
  EXPECT_EQ(load.names, (std::vector<std::string>{"zzvva", "zzvvb", "zzvvc", "zzvvd", "zzvve",
                                                  "zzvvf", "zzvvg"}));
  EXPECT_EQ(load.files, (std::vector<std::string>{
                            (dir_ / "blacklist.lst").string(), (dropIns() / "10-y.lst").string(),
                            (dropIns() / "20-x.lst").string(), (dropIns() / "B.lst").string(),
                            (dropIns() / "a.lst").string()}));
  EXPECT_TRUE(load.refused.empty());
}

TEST_F(GuardPolicyFilesTest, UntrustedFilesAreRefusedWithTheReasonAndTheRestTaken) {
  Write(dir_ / "blacklist.lst", "zzvvgood\n");
  Write(dropIns() / "00-good.lst", "zzvvgood2\n", 0600);
  Write(dropIns() / "nobody.lst", "zzvvbad\n", 0644, kNobody);
  Write(dropIns() / "group.lst", "zzvvbad\n", 0664);
  Write(dropIns() / "others.lst", "zzvvbad\n", 0646);
  fs::create_symlink(dir_ / "blacklist.lst", dropIns() / "link.lst");
  ASSERT_EQ(::mkfifo((dropIns() / "fifo.lst").c_str(), 0644), 0);  // would block a plain open
  fs::create_directory(dropIns() / "folder.lst");
  Write(dropIns() / "large.lst", "zzvvbad\n");
  fs::resize_file(dropIns() / "large.lst", kMaxBlacklistFileBytes + 1);

  const GuardPolicyLoad load = Load();
  EXPECT_EQ(load.names, (std::vector<std::string>{"zzvvgood", "zzvvgood2"}));
  const struct {
    const char* file;
    std::string reason;
  } expected[] = {
      // In byte order of the names, as they were met.
      {"fifo.lst", kNotRegularReason},
      {"folder.lst", kNotRegularReason},
      {"group.lst", "Writable by group or others (mode 0664)"},
      {"large.lst", TooLargeReason()},
      {"link.lst", "A symbolic link, which is not followed"},
      {"nobody.lst", "Not owned by root (owner UID 65534)"},
      {"others.lst", "Writable by group or others (mode 0646)"},
  };
  ASSERT_EQ(load.refused.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(load.refused[i].path, (dropIns() / expected[i].file).string());
    EXPECT_EQ(load.refused[i].reason, expected[i].reason) << expected[i].file;
  }
}

// audit.d holds names that are let through and recorded: read after the refusing files,
// under the same rules of ownership, into a list of their own.
TEST_F(GuardPolicyFilesTest, AuditFolderReadUnderTheSameRulesIntoItsOwnNames) {
  const fs::path audit = dir_ / "audit.d";
  fs::create_directory(audit);
  ::chmod(audit.c_str(), 0755);
  Write(dir_ / "blacklist.lst", "zzvvrefused\n");
  Write(audit / "b.lst", "# trying first\nzzvvtried2\n");
  Write(audit / "a.lst", "zzvvtried\nzzvvrefused\n");
  Write(audit / "nobody.lst", "zzvvbad\n", 0644, kNobody);
  Write(audit / "notes.txt", "zzvvbad\n");

  const GuardPolicyLoad load = Load();
  EXPECT_EQ(load.names, (std::vector<std::string>{"zzvvrefused"}));
  EXPECT_EQ(load.auditNames, (std::vector<std::string>{"zzvvtried", "zzvvrefused", "zzvvtried2"}));
  EXPECT_EQ(load.files,
            (std::vector<std::string>{(dir_ / "blacklist.lst").string(), (audit / "a.lst").string(),
                                      (audit / "b.lst").string()}));
  ASSERT_EQ(load.refused.size(), 1u);
  EXPECT_EQ(load.refused[0].path, (audit / "nobody.lst").string());

  ::chmod(audit.c_str(), 0777);
  const GuardPolicyLoad spoiled = Load();
  EXPECT_TRUE(spoiled.auditNames.empty());
  ASSERT_EQ(spoiled.refused.size(), 1u);
  EXPECT_EQ(spoiled.refused[0].path, audit.string());
}

// "sha256:" and 64 hexadecimal digits is a rule by content (kept in small letters); a
// line that begins so and is anything else is reported, never taken as a name.
TEST_F(GuardPolicyFilesTest, ContentRulesTakenAndMalformedOnesReported) {
  const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const fs::path audit = dir_ / "audit.d";
  fs::create_directory(audit);
  ::chmod(audit.c_str(), 0755);
  Write(dir_ / "blacklist.lst",
        "zzvvname\nsha256:" + digest + "\nsha256:" + upper + "\nsha256:" + digest.substr(1) +
            "\nsha256:" + digest.substr(1) + "g\nsha256:\nsha256:" + digest + " \n");
  Write(audit / "try.lst", "sha256:" + std::string(64, 'f') + "\n");

  const GuardPolicyLoad load = Load();
  EXPECT_EQ(load.names, (std::vector<std::string>{"zzvvname"}));
  EXPECT_EQ(load.contentRules, (std::vector<std::string>{digest, digest}));
  EXPECT_EQ(load.auditContentRules, (std::vector<std::string>{std::string(64, 'f')}));
  std::vector<std::size_t> lines;
  for (const PolicyLineProblem& problem : load.lineProblems) {
    lines.push_back(problem.line);
    EXPECT_NE(problem.reason.find("malformed content rule"), std::string::npos) << problem.reason;
  }
  EXPECT_EQ(lines, (std::vector<std::size_t>{4, 5, 6, 7}));
}

TEST_F(GuardPolicyFilesTest, FoldersOthersMayChangeAreRefusedWhole) {
  Write(dir_ / "blacklist.lst", "zzvvmain\n");
  Write(dropIns() / "a.lst", "zzvvdrop\n");
  const struct {
    const char* what;
    void (*spoil)(const fs::path& dir);
    std::vector<std::string> names;
    std::string refusedPath;  // relative to the configuration folder, "" for itself
    std::string reason;
  } cases[] = {
      {"drop-in folder owned by nobody",
       [](const fs::path& dir) { ::lchown((dir / "blacklist.d").c_str(), kNobody, 0); },
       {"zzvvmain"},
       "blacklist.d",
       "Not owned by root (owner UID 65534)"},
      {"drop-in folder others may write",
       [](const fs::path& dir) { ::chmod((dir / "blacklist.d").c_str(), 01777); },
       {"zzvvmain"},
       "blacklist.d",
       "Writable by group or others (mode 1777)"},
      {"drop-in folder a link to a good one",
       [](const fs::path& dir) {
         fs::rename(dir / "blacklist.d", dir / "real.d");
         fs::create_directory_symlink(dir / "real.d", dir / "blacklist.d");
       },
       {"zzvvmain"},
       "blacklist.d",
       "A symbolic link, which is not followed"},
      {"configuration folder others may write",
       [](const fs::path& dir) { ::chmod(dir.c_str(), 0777); },
       {},
       "",
       "Writable by group or others (mode 0777)"},
  };
  const fs::path base = dir_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_ = base / "case";
    fs::create_directory(dir_);
    fs::copy(base / "blacklist.lst", dir_ / "blacklist.lst");
    fs::copy(base / "blacklist.d", dir_ / "blacklist.d", fs::copy_options::recursive);
    ::chmod(dir_.c_str(), 0755);
    c.spoil(dir_);
    const GuardPolicyLoad load = Load();
    EXPECT_EQ(load.names, c.names);
    ASSERT_EQ(load.refused.size(), 1u);
    EXPECT_EQ(load.refused[0].path,
              c.refusedPath.empty() ? dir_.string() : (dir_ / c.refusedPath).string());
    EXPECT_EQ(load.refused[0].reason, c.reason);
    fs::remove_all(dir_);
  }
  dir_ = base;

  // Nothing there at all is no policy, and the guard is told the folder is missing.
  const GuardPolicyLoad none = LoadGuardPolicy((base / "missing").string());
  EXPECT_TRUE(none.names.empty());
  EXPECT_TRUE(none.refused.empty());
  EXPECT_FALSE(none.folderFound);
}

// Comments and blank lines name nothing; a line no file name can match is left out and
// named by its file and line, the names around it taken.
TEST_F(GuardPolicyFilesTest, CommentsSkippedAndLinesThatNeverMatchReported) {
  Write(dir_ / "blacklist.lst",
        "# games\nzzvva\n\nbin/zzvvb\n.\n..\n zzvvc\nzzvvd \nzz vv\n#zzvve\nzzvvf#\nsvchost.exe\n"
        "vivuve-guard\n");
  const GuardPolicyLoad load = Load();
  EXPECT_TRUE(load.folderFound);
  EXPECT_EQ(load.names, (std::vector<std::string>{"zzvva", "zz vv", "zzvvf#"}));
  const std::string file = (dir_ / "blacklist.lst").string();
  std::vector<std::string> problems;
  for (const PolicyLineProblem& p : load.lineProblems) {
    EXPECT_EQ(p.path, file);
    problems.push_back(std::to_string(p.line) + ": " + p.reason);
  }
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "4: a path, not a file name",
                          "5: \".\" names a folder",
                          "6: \"..\" names a folder",
                          "7: a blank at the start or the end of the name",
                          "8: a blank at the start or the end of the name",
                          "12: \"svchost.exe\" is never refused (a protected name, the guard or "
                          "the tray program)",
                          "13: \"vivuve-guard\" is never refused (a protected name, the guard or "
                          "the tray program)",
                      }));
}

}  // namespace
}  // namespace vivuve
