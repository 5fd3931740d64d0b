// "blacklist.lst" on a real file system: saves that fail keep the old bytes whole and
// say why, loads that cannot read say why, and no temporary file is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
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
#include <vector>

#include "BlacklistFile.h"
#include "BlacklistFileAccess.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const QString kFile = QStringLiteral("blacklist.lst");

// Drops the superuser's right to ignore permission bits on this thread, so that a file
// of mode 000 really cannot be opened.
class WithoutDacOverride {
 public:
  WithoutDacOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutDacOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutDacOverride(const WithoutDacOverride&) = delete;
  WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool active_ = false;
};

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
