// "blacklist.lst" on a real file system: saves that fail keep the old bytes whole and
// say why, loads that cannot read say why, and no temporary file is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "BlacklistFile.h"
#include "BlacklistFileAccess.h"
#include "ChildProcess.h"
#include "TestSupport.h"
#include "WithoutDacOverride.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const QString kFile = QStringLiteral("blacklist.lst");

using vivuve::testing::WithoutDacOverride;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Expects `text` to be the report of a save refused before writing: the full path and
// some description of the system's error after it.
void ExpectCannotCreate(const QString& text) {
  const QString head =
      QStringLiteral("Cannot create file \"%1\". ").arg(QDir::current().absoluteFilePath(kFile));
  EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
  EXPECT_GT(text.size(), head.size()) << "no description of the error: " << text.toStdString();
}

void ExpectCannotOpen(const QString& text) {
  const QString head =
      QStringLiteral("Cannot open file \"%1\". ").arg(QDir::current().absoluteFilePath(kFile));
  EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
  EXPECT_GT(text.size(), head.size()) << "no description of the error: " << text.toStdString();
}

// The error text a direct call raises, or an empty string when it raised none.
template <typename Call>
QString RaisedText(Call&& call) {
  try {
    call();
  } catch (const vivuve::HandlerError& error) {
    return QString::fromStdString(error.what());
  }
  return {};
}

// Each test works in its own folder "work", made the current directory.
class BlacklistFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base_.isValid());
    work_ = fs::path(base_.path().toStdString()) / "work";
    fs::create_directory(work_);
    previousDir_ = QDir::currentPath();
  }
  void TearDown() override {
    QDir::setCurrent(previousDir_);
    ::chmod(work_.c_str(), 0755);
    if (mounted_) ::umount2(work_.c_str(), MNT_DETACH);
  }

  void EnterWork() { ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(work_.string()))); }

  fs::path File() const { return work_ / "blacklist.lst"; }

  Strings Listing() const {
    Strings names;
    for (const auto& entry : fs::directory_iterator(work_))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Puts a small tmpfs on the working folder (skips the test where this machine does
  // not let it mount).
  void MountSmallDisk() {
    if (::mount("tmpfs", work_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                   << "): the full-disk case needs one";
    }
    mounted_ = true;
  }

  // Takes every free byte of the working folder's file system.
  void FillDisk() {
    const int fd = ::open((work_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    while (::write(fd, "x", 1) > 0) {
    }
    ::close(fd);
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(work_.c_str(), &vfs), 0);
    ASSERT_EQ(vfs.f_bavail, 0u) << "the disk is not full";
  }

  QTemporaryDir base_;
  fs::path work_;
  QString previousDir_;
  bool mounted_ = false;
};

// Save faults: the direct call and the add command through the window.

enum class Fault { ReadOnlyFile, ReadOnlyFolder, FullDisk };

struct SaveFaultCase {
  const char* label;
  Fault fault;
  bool writeError;  // "Stream write error" rather than "Cannot create file ..."

  friend void PrintTo(const SaveFaultCase& c, std::ostream* os) { *os << c.label; }
};

class SaveFaultTest : public BlacklistFileTest,
                      public ::testing::WithParamInterface<SaveFaultCase> {
 protected:
  void ExpectText(const QString& text) const {
    if (GetParam().writeError) {
      EXPECT_EQ(text, QStringLiteral("Stream write error"));
    } else {
      ExpectCannotCreate(text);
    }
  }
};

TEST_P(SaveFaultTest, OldBytesStayAndTheErrorIsShown) {
  const std::string old = "old one\r\nold two\r\n";
  switch (GetParam().fault) {
    case Fault::ReadOnlyFile:
      WriteBytes(File(), old);
      ASSERT_EQ(::chmod(File().c_str(), 0444), 0);
      break;
    case Fault::ReadOnlyFolder:
      WriteBytes(File(), old);
      ASSERT_EQ(::chmod(work_.c_str(), 0555), 0);
      break;
    case Fault::FullDisk:
      MountSmallDisk();
      if (IsSkipped()) return;
      WriteBytes(File(), old);
      ASSERT_NO_FATAL_FAILURE(FillDisk());
      break;
  }
  EnterWork();
  const Strings listing = Listing();
  struct stat before {};
  ASSERT_EQ(::stat(File().c_str(), &before), 0);

  {
    SCOPED_TRACE("SaveBlacklistFile");
    const QString text = RaisedText([] {
      vivuve::SaveBlacklistFile(kFile, {"new one", "new two"});
    });
    ExpectText(text);
    EXPECT_EQ(ReadBytes(File()), old);
    EXPECT_EQ(Listing(), listing) << "a temporary file was left behind";
  }
  {
    SCOPED_TRACE("page-1 add");
    ProgramWindows w;
    w.form.show();
    ASSERT_EQ(w.form.Blacklist(), (Strings{"old one", "old two"}));
    w.form.PageControl->setCurrentIndex(1);
    w.form.ChooseExecutableFile = [] { return QStringLiteral("/opt/tools/added"); };
    CapturedErrors errors;
    w.form.ToolButton1->trigger();
    ASSERT_EQ(errors.texts.size(), 1) << errors.texts.join(QLatin1Char('|')).toStdString();
    ExpectText(errors.texts[0]);
    EXPECT_EQ(w.form.Blacklist(), (Strings{"old one", "old two", "added"}));
    EXPECT_EQ(ReadBytes(File()), old);
    EXPECT_EQ(Listing(), listing) << "a temporary file was left behind";
  }
  struct stat after {};
  ASSERT_EQ(::stat(File().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SaveFaultTest,
    ::testing::Values(SaveFaultCase{"ReadOnlyFile", Fault::ReadOnlyFile, false},
                      SaveFaultCase{"ReadOnlyFolder", Fault::ReadOnlyFolder, false},
                      SaveFaultCase{"FullDisk", Fault::FullDisk, true}),
    ::testing::PrintToStringParamName());

TEST_F(BlacklistFileTest, SaveLeavesNoTemporaryFileBehind) {
  EnterWork();
  vivuve::SaveBlacklistFile(kFile, {"a", "b"});
  EXPECT_EQ(Listing(), Strings{"blacklist.lst"});
  EXPECT_EQ(ReadBytes(File()), "a\r\nb\r\n");
  vivuve::SaveBlacklistFile(kFile, {});
  EXPECT_EQ(Listing(), Strings{"blacklist.lst"});
  EXPECT_EQ(fs::file_size(File()), 0u);
}

// A folder named "blacklist.lst": loading ignores it, saving is refused.
TEST_F(BlacklistFileTest, FolderNamedLikeTheFile) {
  fs::create_directory(File());
  EnterWork();
  EXPECT_FALSE(vivuve::LoadBlacklistFile(kFile).has_value());
  ExpectCannotCreate(RaisedText([] { vivuve::SaveBlacklistFile(kFile, {"a"}); }));

  ProgramWindows w;
  CapturedErrors errors;
  w.form.show();
  EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(w.form.Blacklist().empty());

  w.form.PageControl->setCurrentIndex(1);
  w.form.ChooseExecutableFile = [] { return QStringLiteral("/opt/tools/added"); };
  w.form.ToolButton1->trigger();
  ASSERT_EQ(errors.texts.size(), 1);
  ExpectCannotCreate(errors.texts[0]);
  EXPECT_EQ(w.form.Blacklist(), Strings{"added"});
  EXPECT_TRUE(fs::is_directory(File()));
  EXPECT_TRUE(fs::is_empty(File()));
  EXPECT_EQ(Listing(), Strings{"blacklist.lst"});
}

// Loads of a file that exists but cannot be opened.

enum class Unreadable { Socket, NoReadPermission };

void PrintTo(Unreadable kind, std::ostream* os) {
  *os << (kind == Unreadable::Socket ? "Socket" : "NoReadPermission");
}

class UnreadableFileTest : public BlacklistFileTest,
                           public ::testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadableFileTest, LoadReportsAndLeavesTheBlacklistAlone) {
  std::optional<WithoutDacOverride> unprivileged;
  if (GetParam() == Unreadable::Socket) {
    // A socket is a file system object that is not a folder and cannot be opened.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(File().string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, File().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  } else {
    WriteBytes(File(), "secret\r\n");
    ASSERT_EQ(::chmod(File().c_str(), 0), 0);
    if (::geteuid() == 0) unprivileged.emplace();
    const int probe = ::open(File().c_str(), O_RDONLY);
    if (probe >= 0) {
      ::close(probe);
      GTEST_SKIP() << "a file of mode 000 can still be read here (no way to drop the "
                      "superuser's override of permission bits)";
    }
  }
  EnterWork();

  ExpectCannotOpen(RaisedText([] { vivuve::LoadBlacklistFile(kFile); }));

  ProgramWindows w;
  // The box comes up over a window that is already on the screen: the first showing
  // must not wait for the box to be closed.
  QStringList texts;
  bool exposedAtReport = false;
  const vivuve::ErrorReporter previous =
      vivuve::SetErrorReporter([&](QWidget*, const QString& text) {
        texts.push_back(text);
        exposedAtReport = QTest::qWaitForWindowExposed(&w.form);
      });
  w.form.show();  // the first activation loads
  unprivileged.reset();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !texts.isEmpty(); }));
  vivuve::SetErrorReporter(previous);
  ASSERT_EQ(texts.size(), 1) << texts.join(QLatin1Char('|')).toStdString();
  ExpectCannotOpen(texts[0]);
  EXPECT_TRUE(exposedAtReport) << "the error box kept the main window from being mapped";
  CapturedErrors errors;
  EXPECT_TRUE(w.form.Blacklist().empty());

  // The load is not tried again at a later activation.
  w.form.hide();
  w.form.show();
  w.form.FormActivate();
  QApplication::processEvents();
  EXPECT_TRUE(w.form.Blacklist().empty());
  EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join(QLatin1Char('|')).toStdString();

  // Once the file on disk can be read, it is.
  fs::remove(File());
  WriteBytes(File(), "zzvvlater\r\n");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.form.Blacklist().empty(); }, 10000));
  EXPECT_EQ(w.form.Blacklist(), Strings{"zzvvlater"});
  EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableFileTest,
                         ::testing::Values(Unreadable::Socket, Unreadable::NoReadPermission),
                         ::testing::PrintToStringParamName());

// The superuser in another user's folder (as `sudo vivuve` in a home): the folder, its
// file and its links belong to that user.

constexpr uid_t kOtherUser = 65534;  // "nobody"

class OtherUsersFolderTest : public BlacklistFileTest {
 protected:
  void SetUp() override {
    BlacklistFileTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: files of another user are made with chown";
    ASSERT_EQ(::chown(work_.c_str(), kOtherUser, kOtherUser), 0);
    ::chmod(base_.path().toLocal8Bit().constData(), 0755);
  }
  // A file outside the folder that a link may name.
  fs::path Outside() const { return fs::path(base_.path().toStdString()) / "outside.lst"; }
};

// A link named "blacklist.lst" is followed only when it belongs to the program's user
// (here the superuser); another user's link is refused for loading and saving alike.
TEST_F(OtherUsersFolderTest, SymbolicLinkFollowedOnlyWhenItIsTheUsersOwn) {
  const struct {
    const char* label;
    uid_t linkOwner;
    bool followed;
  } cases[] = {{"the other user's link", kOtherUser, false}, {"the superuser's link", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(File());
    WriteBytes(Outside(), "outside\r\n");
    fs::create_symlink(Outside(), File());
    ASSERT_EQ(::lchown(File().c_str(), c.linkOwner, c.linkOwner), 0);
    EnterWork();

    const QString loadError = RaisedText([] { vivuve::LoadBlacklistFile(kFile); });
    const QString saveError = RaisedText([] { vivuve::SaveBlacklistFile(kFile, {"new"}); });
    if (c.followed) {
      EXPECT_TRUE(loadError.isEmpty()) << loadError.toStdString();
      EXPECT_TRUE(saveError.isEmpty()) << saveError.toStdString();
      EXPECT_EQ(ReadBytes(Outside()), "new\r\n") << "the save did not reach the link's file";
      EXPECT_TRUE(fs::is_symlink(File())) << "the save replaced the link itself";
    } else {
      ExpectCannotOpen(loadError);
      EXPECT_TRUE(loadError.endsWith(QString::fromLatin1(vivuve::kForeignLinkReason)))
          << loadError.toStdString();
      ExpectCannotCreate(saveError);
      EXPECT_EQ(ReadBytes(Outside()), "outside\r\n");
      EXPECT_TRUE(fs::is_symlink(File()));
    }
  }

  // Through the window: the load is refused with the load error, and nothing is read.
  fs::remove(File());
  fs::create_symlink(Outside(), File());
  ASSERT_EQ(::lchown(File().c_str(), kOtherUser, kOtherUser), 0);
  ProgramWindows w;
  CapturedErrors errors;
  w.form.show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !errors.texts.isEmpty(); }));
  ASSERT_EQ(errors.texts.size(), 1);
  ExpectCannotOpen(errors.texts[0]);
  EXPECT_TRUE(w.form.Blacklist().empty());
}

// The replaced file stays the other user's, with its group and mode; it is a new file,
// so a hard link to the old one keeps the old content.
TEST_F(OtherUsersFolderTest, SaveKeepsOwnerGroupAndModeAndLeavesHardLinksAlone) {
  WriteBytes(File(), "old\r\n");
  ASSERT_EQ(::chown(File().c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(File().c_str(), 0640), 0);
  fs::create_hard_link(File(), work_ / "second-name");
  EnterWork();

  vivuve::SaveBlacklistFile(kFile, {"a", "b"});

  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUser);
  EXPECT_EQ(st.st_gid, kOtherUser);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadBytes(File()), "a\r\nb\r\n");
  EXPECT_EQ(ReadBytes(work_ / "second-name"), "old\r\n");
  EXPECT_EQ(Listing(), (Strings{"blacklist.lst", "second-name"}));
}

// The user's own file keeps its mode too (no superuser needed).
TEST_F(BlacklistFileTest, SaveKeepsTheMode) {
  WriteBytes(File(), "old\r\n");
  ASSERT_EQ(::chmod(File().c_str(), 0600), 0);
  EnterWork();
  vivuve::SaveBlacklistFile(kFile, {"a"});
  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// Files above the limit are refused with the load error and the reason, also a huge
// sparse one, which costs no memory to make; a file of exactly the limit loads.
TEST_F(BlacklistFileTest, SizeLimit) {
  const auto limit = static_cast<std::size_t>(vivuve::kMaxBlacklistFileBytes);
  const struct {
    const char* label;
    std::uint64_t size;
    bool loads;
  } cases[] = {
      {"exactly the limit", limit, true},
      {"one byte more", limit + 1, false},
      {"64 GiB sparse", std::uint64_t{64} << 30, false},
  };
  EnterWork();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.size <= limit + 1) {
      std::string bytes(static_cast<std::size_t>(c.size), 'x');
      for (std::size_t i = 9; i < bytes.size(); i += 10) bytes[i] = '\n';
      WriteBytes(File(), bytes);
    } else {
      WriteBytes(File(), "");
      ASSERT_EQ(::truncate(File().c_str(), static_cast<off_t>(c.size)), 0);
    }
    const QString text = RaisedText([] { vivuve::LoadBlacklistFile(kFile); });
    if (c.loads) {
      EXPECT_TRUE(text.isEmpty()) << text.toStdString();
      EXPECT_EQ(vivuve::LoadBlacklistFile(kFile)->size(), (limit + 9) / 10);
    } else {
      ExpectCannotOpen(text);
      EXPECT_TRUE(text.endsWith(QString::fromStdString(vivuve::TooLargeReason())))
          << text.toStdString();
    }
  }
}

// Memory running out while the entries are made reads "Unable to insert a line", as
// for an append, and leaves the blacklist as it was.
TEST_F(BlacklistFileTest, OutOfMemoryWhileLoading_FakeAllocationSeam) {
  WriteBytes(File(), "one\r\ntwo\r\n");
  EnterWork();
  const vivuve::LoadAllocationSeam previous =
      vivuve::SetLoadAllocationSeam([](std::size_t) { throw std::bad_alloc(); });
  EXPECT_EQ(RaisedText([] { vivuve::LoadBlacklistFile(kFile); }),
            QStringLiteral("Unable to insert a line"));
  {
    ProgramWindows w;
    CapturedErrors errors;
    w.form.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !errors.texts.isEmpty(); }));
    EXPECT_EQ(errors.texts, QStringList{QStringLiteral("Unable to insert a line")});
    EXPECT_TRUE(w.form.Blacklist().empty());
  }
  vivuve::SetLoadAllocationSeam(previous);
}

// A read-only file system is named as such, not as a permission problem.
TEST_F(BlacklistFileTest, ReadOnlyFileSystemSaysSo) {
  MountSmallDisk();
  if (IsSkipped()) return;
  WriteBytes(File(), "old\r\n");
  ASSERT_EQ(::mount(nullptr, work_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                    nullptr),
            0)
      << std::strerror(errno);
  EnterWork();
  const QString text = RaisedText([] { vivuve::SaveBlacklistFile(kFile, {"new"}); });
  ExpectCannotCreate(text);
  EXPECT_TRUE(text.endsWith(QString::fromLocal8Bit(std::strerror(EROFS)))) << text.toStdString();
  EXPECT_EQ(ReadBytes(File()), "old\r\n");
}

// A save ended between creating its temporary file and the rename leaves that file: the
// next save removes it, and only such files of the user's own.
TEST_F(BlacklistFileTest, NextSaveRemovesOwnStaleTemporaryFiles) {
  const Strings kept = {"blacklist.lst.bak", "blacklist.lst.vvtmp-abc",
                        "blacklist.lst.vvtmp-a_c123", "other.lst.vvtmp-Ab12Cd"};
  for (const auto& name : kept) WriteBytes(work_ / name, "kept");
  WriteBytes(work_ / "blacklist.lst.vvtmp-Ab12Cd", "stale");
  fs::create_directory(work_ / "blacklist.lst.vvtmp-dir123");
  Strings expected = kept;
  expected.push_back("blacklist.lst");
  expected.push_back("blacklist.lst.vvtmp-dir123");
  if (::geteuid() == 0) {
    WriteBytes(work_ / "blacklist.lst.vvtmp-Others", "another user's");
    ASSERT_EQ(::chown((work_ / "blacklist.lst.vvtmp-Others").c_str(), kOtherUser, kOtherUser), 0);
    expected.push_back("blacklist.lst.vvtmp-Others");
  }
  std::sort(expected.begin(), expected.end());
  EnterWork();
  vivuve::SaveBlacklistFile(kFile, {"a"});
  EXPECT_EQ(Listing(), expected);
  EXPECT_EQ(ReadBytes(File()), "a\r\n");
}

// A plain file of another user's is not obeyed: in a folder everyone may write (mode
// 1777), anyone may have put it there. The superuser's and the user's own files are.
TEST_F(BlacklistFileTest, OnlyTheUsersOwnOrTheSuperusersFileIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: files of another user are made with chown";
  ASSERT_EQ(::chmod(work_.c_str(), 01777), 0);
  ::chmod(base_.path().toLocal8Bit().constData(), 0755);
  EnterWork();
  // Who reads (in a child that became that user) and who owns the file.
  const struct {
    const char* label;
    uid_t reader;
    uid_t owner;
    bool read;
  } cases[] = {
      {"the superuser, its own file", 0, 0, true},
      {"the superuser, nobody's file", 0, kOtherUser, false},
      {"nobody, its own file", kOtherUser, kOtherUser, true},
      {"nobody, the superuser's file", kOtherUser, 0, true},
      {"nobody, a third user's file", kOtherUser, kOtherUser - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(File());
    WriteBytes(File(), "zzvvplanted\r\n");
    ASSERT_EQ(::chown(File().c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(File().c_str(), 0644), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.reader != 0 && (::setresgid(c.reader, c.reader, c.reader) != 0 ||
                            ::setresuid(c.reader, c.reader, c.reader) != 0)) {
        ::_exit(10);
      }
      std::string bytes;
      const vivuve::FileOutcome outcome = vivuve::ReadBlacklistFile("blacklist.lst", bytes);
      if (outcome.ok()) ::_exit(bytes == "zzvvplanted\r\n" ? 0 : 11);
      ::_exit(outcome.reason == vivuve::kForeignFileReason ? 1 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.read ? 0 : 1)
        << "0: read, 1: refused as another user's, 10: no user change, 11: other bytes, "
           "12: refused for another reason";
  }

  // Through the window: the load text with the reason, and nothing is ended by it.
  ASSERT_EQ(::chown(File().c_str(), kOtherUser, kOtherUser), 0);
  ProgramWindows w;
  CapturedErrors errors;
  w.form.show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !errors.texts.isEmpty(); }));
  ASSERT_EQ(errors.texts.size(), 1) << errors.texts.join(QLatin1Char('|')).toStdString();
  ExpectCannotOpen(errors.texts[0]);
  EXPECT_TRUE(errors.texts[0].endsWith(QString::fromLatin1(vivuve::kForeignFileReason)))
      << errors.texts[0].toStdString();
  EXPECT_TRUE(w.form.Blacklist().empty());
}

// A file the program could not read is kept byte for byte: an edit's save is refused
// with the reason, and the edit stays in the list.
TEST_F(BlacklistFileTest, AFileThatWasNotReadIsNeverReplaced) {
  enum class Kind { TooLarge, AnotherUsers };
  for (const Kind kind : {Kind::TooLarge, Kind::AnotherUsers}) {
    SCOPED_TRACE(kind == Kind::TooLarge ? "too large" : "another user's");
    if (kind == Kind::AnotherUsers && ::geteuid() != 0) continue;
    std::string old(static_cast<std::size_t>(vivuve::kMaxBlacklistFileBytes) + 1, 'x');
    for (std::size_t i = 9; i < old.size(); i += 10) old[i] = '\n';
    if (kind == Kind::AnotherUsers) old = "zzvvkept\r\n";
    fs::remove(File());
    WriteBytes(File(), old);
    if (kind == Kind::AnotherUsers) {
      ASSERT_EQ(::chown(File().c_str(), kOtherUser, kOtherUser), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(File().c_str(), &before), 0);
    EnterWork();

    ProgramWindows w;
    CapturedErrors errors;
    w.form.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !errors.texts.isEmpty(); }));
    ASSERT_EQ(errors.texts.size(), 1) << errors.texts.join(QLatin1Char('|')).toStdString();
    ExpectCannotOpen(errors.texts[0]);
    errors.texts.clear();

    w.form.PageControl->setCurrentIndex(1);
    w.form.ChooseExecutableFile = [] { return QStringLiteral("/opt/tools/zzvvadded"); };
    w.form.ToolButton1->trigger();
    ASSERT_EQ(errors.texts.size(), 1) << errors.texts.join(QLatin1Char('|')).toStdString();
    ExpectCannotCreate(errors.texts[0]);
    EXPECT_TRUE(errors.texts[0].contains(QStringLiteral("could not be read")))
        << errors.texts[0].toStdString();
    EXPECT_EQ(w.form.Blacklist(), Strings{"zzvvadded"});
    EXPECT_TRUE(ReadBytes(File()) == old) << "the file was replaced";
    struct stat after {};
    ASSERT_EQ(::stat(File().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Listing(), Strings{"blacklist.lst"});
  }
}

// A shell script run as a process of its own in the current directory; as `uid` (through
// setpriv) when that is not the test's own user. Killed and reaped when done with.
class Script {
 public:
  explicit Script(const std::string& script, uid_t uid = ::geteuid()) {
    std::vector<std::string> args;
    if (uid != ::geteuid()) {
      args = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
              "--clear-groups"};
    }
    args.insert(args.end(), {"sh", "-c", script});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
      process_ = vivuve::testing::ChildProcess(pid);
    }
  }
  // A forked copy of this process that runs `body` (only calls that are safe after a
  // fork) and exits with what it returns.
  template <typename Body, typename = std::enable_if_t<std::is_invocable_r_v<int, Body>>>
  explicit Script(Body body) : process_(vivuve::testing::ChildProcess::Fork(body)) {}

  bool Started() const { return process_.started(); }
  bool Running() { return process_.Running(); }
  // Waits for the end, the program's events handled meanwhile; its exit code, or -1.
  int Finish() {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Running(); }, 60000)) << "the script did not end";
    const std::optional<int> status = process_.Ended(std::chrono::milliseconds(0));
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

 private:
  vivuve::testing::ChildProcess process_;
};

// Counts how often a file is opened for reading and closed again (by anyone: here, by
// the program) from now on; reads with no change of the file between them may count as
// one (inotify joins identical events that follow each other).
class ReadCounter {
 public:
  explicit ReadCounter(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, file.c_str(), IN_CLOSE_NOWRITE | IN_MODIFY);
  }
  ~ReadCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadCounter(const ReadCounter&) = delete;
  ReadCounter& operator=(const ReadCounter&) = delete;

  int Reads() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_CLOSE_NOWRITE) != 0) ++reads_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return reads_;
  }

 private:
  int fd_;
  int reads_ = 0;
};

bool Contains(const Strings& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// Another user swaps its own "blacklist.lst" in a folder everyone may write with a FIFO,
// over and over: each reload is refused, for alternating reasons. One box says so, and
// no box opens an event loop of its own in which the next change is read.
TEST_F(BlacklistFileTest, AListSwappedWithAFifoOpensOneBoxAndNoNestedEventLoop) {
  ASSERT_EQ(::chmod(work_.c_str(), 01777), 0);
  ::chmod(base_.path().toLocal8Bit().constData(), 0755);
  EnterWork();
  ProgramWindows w;
  w.form.show();  // no file yet: nothing to load, nothing to report
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.form));
  ASSERT_TRUE(w.form.Blacklist().empty());

  // Watches the boxes and the event loops while the swaps go on: at the first sign of
  // nesting it stops the swapper and closes the boxes, so that the test can go on.
  int mostBoxes = 0;
  int deepestLoop = 0;
  std::optional<Script> swapper;
  const auto errorBoxes = [] {
    QList<QMessageBox*> boxes;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(window); box != nullptr && box->isVisible()) {
        boxes.push_back(box);
      }
    }
    return boxes;
  };
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const QList<QMessageBox*> boxes = errorBoxes();
    mostBoxes = std::max(mostBoxes, static_cast<int>(boxes.size()));
    deepestLoop = std::max(deepestLoop, QThread::currentThread()->loopLevel());
    if (boxes.size() > 1) {
      swapper.reset();
      for (QMessageBox* box : boxes) box->reject();
    }
  });
  watch.start();

  // As nobody when the test may become nobody; as the test's own user otherwise (the
  // regular file is then read, and the FIFO refused, at every other swap).
  const uid_t swapperUser = ::geteuid() == 0 ? kOtherUser : ::geteuid();
  swapper.emplace([swapperUser] {
    if (swapperUser != ::geteuid() && (::setresgid(swapperUser, swapperUser, swapperUser) != 0 ||
                                       ::setresuid(swapperUser, swapperUser, swapperUser) != 0)) {
      return 10;
    }
    const int fd = ::open("blacklist.lst", O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, "zzvvtheirs\r\n", 12) != 12 || ::close(fd) != 0) return 11;
    if (::mkfifo("swap", 0644) != 0) return 12;
    for (int i = 0; i < 60; ++i) {
      if (::syscall(SYS_renameat2, AT_FDCWD, "blacklist.lst", AT_FDCWD, "swap", RENAME_EXCHANGE) !=
          0) {
        return 13;
      }
      const timespec pause{0, 80'000'000};
      ::nanosleep(&pause, nullptr);
    }
    return 0;
  });
  ASSERT_TRUE(swapper->Started());
  const int exitCode = swapper->Finish();
  swapper.reset();
  watch.stop();
  EXPECT_LE(mostBoxes, 1) << "a box was opened while another was open";
  EXPECT_EQ(deepestLoop, 0) << "a box ran an event loop of its own, in which files were read";

  // The box says why; the file is read again once it can be.
  QList<QMessageBox*> boxes = errorBoxes();
  ASSERT_EQ(boxes.size(), 1);
  ExpectCannotOpen(boxes[0]->text());
  EXPECT_EQ(exitCode, 0) << "the swapper failed";
  fs::remove(File());
  fs::remove(work_ / "swap");
  WriteBytes(File(), "zzvvmine\r\n");
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.form.Blacklist() == Strings{"zzvvmine"}; }, 10000));
  for (QMessageBox* box : errorBoxes()) box->accept();
  QApplication::processEvents();
}

// Other programs at work in the folder, or on the file itself, for a long time: what
// the user appends is acted on while they go on, not only once they stop, and the
// program does not read the file for every change.

// Pauses for `ms` milliseconds (safe after a fork).
void PauseMs(long ms) {
  const timespec pause{ms / 1000, (ms % 1000) * 1'000'000};
  ::nanosleep(&pause, nullptr);
}

// Appends "zzvvw0000", "zzvvw0001", ... to the list, `count` lines, one every `ms`.
int AppendLines(int count, long ms) {
  for (int i = 0; i < count; ++i) {
    char line[32];
    const int n = std::snprintf(line, sizeof line, "zzvvw%04d\r\n", i);
    const int fd = ::open("blacklist.lst", O_WRONLY | O_APPEND);
    if (fd < 0 || ::write(fd, line, static_cast<std::size_t>(n)) != n || ::close(fd) != 0) {
      return 1;
    }
    PauseMs(ms);
  }
  return 0;
}

// As nobody when the test may become nobody: creates and removes a file of its own in
// the folder, about every millisecond, until it is killed.
int ChurnAsAnotherUser() {
  if (::geteuid() == 0 && (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                           ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)) {
    return 10;
  }
  for (;;) {
    const int fd = ::open("zzvvchurn", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::close(fd);
    ::unlink("zzvvchurn");
    PauseMs(1);
  }
}

struct BusyFolderCase {
  const char* label;
  std::size_t listBytes;  // the size of the list before, about
  int (*busy)();          // runs alongside until its end (or until killed)
  int appends;            // how many lines `busy` appends; 0: it only churns the folder
  int mostReads;          // how often the program may read the file meanwhile

  friend void PrintTo(const BusyFolderCase& c, std::ostream* os) { *os << c.label; }
};

class BusyFolderTest : public BlacklistFileTest,
                       public ::testing::WithParamInterface<BusyFolderCase> {};

TEST_P(BusyFolderTest, ChangesAreTakenInWhileTheBusinessGoesOn) {
  const BusyFolderCase& c = GetParam();
  ASSERT_EQ(::chmod(work_.c_str(), 01777), 0);
  ::chmod(base_.path().toLocal8Bit().constData(), 0755);
  std::string list;
  for (int i = 0; list.size() < c.listBytes; ++i) list += "zzvvold" + std::to_string(i) + "\r\n";
  WriteBytes(File(), list);
  // Written long ago: a file this old is known by its stamp alone.
  const timespec longAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, File().c_str(), longAgo, 0), 0);
  EnterWork();
  ProgramWindows w;
  w.form.show();
  const std::size_t before = w.form.Blacklist().size();
  ASSERT_GT(before, 0u);
  ReadCounter reads(File());

  Script busy(c.busy);
  ASSERT_TRUE(busy.Started());
  std::string first = "zzvvw0000";
  if (c.appends == 0) {
    QTest::qWait(200);  // the business under way
    first = "zzvvappended";
    std::ofstream(File(), std::ios::binary | std::ios::app) << first << "\r\n";
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return Contains(w.form.Blacklist(), first); }, 10000))
      << "not taken in while the other program was at work";
  EXPECT_TRUE(busy.Running()) << "the other program ended too soon to tell";
  if (c.appends > 0) {
    EXPECT_EQ(busy.Finish(), 0);
    const std::string last =
        "zzvvw" + QString::number(c.appends - 1).rightJustified(4, QLatin1Char('0')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Contains(w.form.Blacklist(), last); }, 10000));
    EXPECT_EQ(w.form.Blacklist().size(), before + static_cast<std::size_t>(c.appends));
  }
  EXPECT_LE(reads.Reads(), c.mostReads) << "read again for (nearly) every change";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusyFolderTest,
    ::testing::Values(BusyFolderCase{"AnotherUserChurnsTheFolder", 64, ChurnAsAnotherUser, 0, 2},
                      BusyFolderCase{"AWriterAppendsEvery10ms", 64,
                                     [] { return AppendLines(400, 10); }, 400, 100},
                      BusyFolderCase{"AWriterAppendsEvery30msToANear1MiBList", 1000 * 1000,
                                     [] { return AppendLines(150, 30); }, 150, 37}),
    ::testing::PrintToStringParamName());

// An editor that saves by removing the file (or moving it to a backup) and writing it
// anew a while later: what it removed stays removed, in the list and at the next save.
TEST_F(BlacklistFileTest, AnEditorsSaveThroughAGapKeepsItsRemovals) {
  const struct {
    const char* label;
    const char* backup;  // the old file moved here, or removed when null
  } cases[] = {{"removed, then written", nullptr},
               {"moved to a backup, then written", "blacklist.lst~"}};
  EnterWork();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteBytes(File(), "zzvva\r\nzzvvb\r\nzzvvc\r\n");
    ProgramWindows w;
    CapturedErrors errors;
    w.form.show();
    ASSERT_EQ(w.form.Blacklist(), (Strings{"zzvva", "zzvvb", "zzvvc"}));

    if (c.backup != nullptr) {
      fs::rename(File(), work_ / c.backup);
    } else {
      fs::remove(File());
    }
    QTest::qWait(300);  // the editor between its two steps
    WriteBytes(File(), "zzvva\r\nzzvvc\r\n");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return w.form.Blacklist() == Strings{"zzvva", "zzvvc"};
        },
        10000));

    w.form.PageControl->setCurrentIndex(1);
    w.form.ListBoxBlackList->clearSelection();
    w.form.ToolButton2->trigger();  // saves, removing nothing
    EXPECT_EQ(ReadBytes(File()), "zzvva\r\nzzvvc\r\n");
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join(QLatin1Char('|')).toStdString();
    if (c.backup != nullptr) fs::remove(work_ / c.backup);
    fs::remove(File());
  }
}

// A script appends a line every few milliseconds while the user removes entry after entry,
// each removal a save: every line the script wrote is kept, in the list and on disk, also
// one that reached the file just before a save put its new content in place.
TEST_F(BlacklistFileTest, RemovalsWhileAScriptAppendsLoseNoLine) {
  constexpr int kOld = 150;
  constexpr int kAppended = 300;
  std::string list;
  for (int i = 0; i < kOld; ++i) list += "zzvvold" + std::to_string(i) + "\r\n";
  WriteBytes(File(), list);
  EnterWork();
  ProgramWindows w;
  CapturedErrors errors;
  w.form.show();
  ASSERT_EQ(w.form.Blacklist().size(), static_cast<std::size_t>(kOld));
  w.form.PageControl->setCurrentIndex(1);
  w.form.ListBoxBlackList->setFocus();

  Script appender("i=0; while [ $i -lt " + std::to_string(kAppended) +
                  " ]; do printf 'zzvvw%04d\r\n' $i >> blacklist.lst; i=$((i+1)); "
                  "sleep 0.005; done");
  ASSERT_TRUE(appender.Started());
  for (int press = 0; press < kOld; ++press) {
    w.form.ListBoxBlackList->setCurrentRow(0);
    QTest::keyClick(w.form.ListBoxBlackList, Qt::Key_Minus, Qt::KeypadModifier);
    QTest::qWait(2);
  }
  EXPECT_EQ(appender.Finish(), 0);

  Strings appended;
  std::string appendedBytes;
  for (int i = 0; i < kAppended; ++i) {
    appended.push_back("zzvvw" +
                       QString::number(i).rightJustified(4, QLatin1Char('0')).toStdString());
    appendedBytes += appended.back() + "\r\n";
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.form.Blacklist() == appended; }, 10000))
      << "kept " << w.form.Blacklist().size() << " entries";
  w.form.ListBoxBlackList->clearSelection();
  w.form.ToolButton2->trigger();  // one more save, removing nothing
  EXPECT_EQ(ReadBytes(File()), appendedBytes);
  // On a slow build a save may find the file changed at every one of its tries while the
  // script runs: it then says so and writes nothing, which loses nothing either (the
  // removal is saved with a later one). No other error may come.
  for (const QString& text : errors.texts) {
    EXPECT_TRUE(text.contains(QStringLiteral("The file kept changing while it was saved")))
        << text.toStdString();
  }
}

// Changes made on disk while the program runs: acted on, and never lost by a save.
TEST_F(BlacklistFileTest, ChangesOnDiskAreReadAndKept) {
  WriteBytes(File(), "zzvvone\r\n");
  EnterWork();
  ProgramWindows w;
  CapturedErrors errors;
  w.form.show();
  ASSERT_EQ(w.form.Blacklist(), Strings{"zzvvone"});

  {
    SCOPED_TRACE("a line appended in place");
    std::ofstream(File(), std::ios::binary | std::ios::app) << "zzvvtwo\r\n";
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.form.Blacklist().size() == 2; }, 10000));
    EXPECT_EQ(w.form.Blacklist(), (Strings{"zzvvone", "zzvvtwo"}));
  }
  {
    SCOPED_TRACE("the file replaced, as an editor saves it");
    WriteBytes(work_ / "edited", "zzvvone\r\nzzvvthree\r\n");
    fs::rename(work_ / "edited", File());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return w.form.Blacklist() == Strings{"zzvvone", "zzvvthree"};
        },
        10000));
  }
  {
    SCOPED_TRACE("a line appended just before an edit's save, not yet seen");
    std::ofstream(File(), std::ios::binary | std::ios::app) << "zzvvfour\r\n";
    w.form.PageControl->setCurrentIndex(1);
    w.form.ChooseExecutableFile = [] { return QStringLiteral("/opt/tools/zzvvadded"); };
    w.form.ToolButton1->trigger();  // no event is handled in between
    EXPECT_EQ(ReadBytes(File()), "zzvvone\r\nzzvvthree\r\nzzvvadded\r\nzzvvfour\r\n");
    EXPECT_EQ(w.form.Blacklist(), (Strings{"zzvvone", "zzvvthree", "zzvvadded", "zzvvfour"}));
  }
  {
    SCOPED_TRACE("a line removed on disk just before a removal's save");
    WriteBytes(File(), "zzvvone\r\nzzvvadded\r\nzzvvfour\r\n");
    w.form.ListBoxBlackList->setCurrentRow(0);
    w.form.ToolButton2->trigger();
    EXPECT_EQ(ReadBytes(File()), "zzvvadded\r\nzzvvfour\r\n");
    EXPECT_EQ(w.form.Blacklist(), (Strings{"zzvvadded", "zzvvfour"}));
  }
  {
    SCOPED_TRACE("the file removed on disk: the next save writes it again");
    fs::remove(File());
    w.form.ListBoxBlackList->setCurrentRow(1);
    w.form.ToolButton2->trigger();
    EXPECT_EQ(ReadBytes(File()), "zzvvadded\r\n");
    EXPECT_EQ(w.form.Blacklist(), Strings{"zzvvadded"});
  }
  EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join(QLatin1Char('|')).toStdString();
}

}  // namespace
