// The add and remove commands of the main window, against real processes: copies of
// sleep under chosen names, which the commands' watch cycle really terminates.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>
#include "BlacklistListBox.h"

#include "TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const char kRefusal[] = " can not add to BLACKLIST.";

// A name no other process on this machine has.
std::string Unique(const std::string& stem) {
  return stem + std::to_string(::getpid());
}

std::string OwnExecutableName() {
  return fs::read_symlink("/proc/self/exe").filename().string();
}

// What a file looks like on disk; a rewrite replaces the inode or the modification time.
struct FileStamp {
  bool exists = false;
  std::string bytes;
  ino_t inode = 0;
  std::int64_t mtimeNs = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

FileStamp Stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, ReadBytes(path), st.st_ino,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Each test runs in a fresh current directory, where "blacklist.lst" is looked for.
class BlacklistEditingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_.isValid());
    previousDir_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work_.path()));
    ASSERT_TRUE(programs_.isValid());
  }
  void TearDown() override {
    ::chmod(work_.path().toLocal8Bit().constData(), 0755);
    QDir::setCurrent(previousDir_);
  }

  fs::path File() const { return fs::path(work_.path().toStdString()) / "blacklist.lst"; }

  // A copy of sleep named `name`, outside the working directory.
  fs::path Program(const std::string& name) const {
    const fs::path path = fs::path(programs_.path().toStdString()) / name;
    if (!fs::exists(path)) fs::copy_file("/bin/sleep", path);
    return path;
  }

  QTemporaryDir work_;
  QTemporaryDir programs_;
  QString previousDir_;
};

// Page 0: the process selected in the grid.

enum class Outcome { Ignored, Refused, Added };

struct AddSelectedCase {
  const char* label;
  std::string process;  // name of the running copy; empty: this test program itself
  std::optional<std::string> fileBefore;
  Outcome outcome;
  Strings listAfter;  // for Added
  std::string fileAfter;

  friend void PrintTo(const AddSelectedCase& c, std::ostream* os) { *os << c.label; }
};

class AddSelectedProcessTest : public BlacklistEditingTest,
                               public ::testing::WithParamInterface<AddSelectedCase> {};

TEST_P(AddSelectedProcessTest, Page0) {
  const AddSelectedCase& c = GetParam();
  if (c.fileBefore) WriteBytes(File(), *c.fileBefore);
  std::optional<SleepingChild> child;
  if (!c.process.empty()) child.emplace(Program(c.process));
  const pid_t target = child ? child->pid() : ::getpid();

  ProgramWindows w;
  w.form.show();  // first activation: a watch cycle, then the load
  const Strings listBefore = w.form.Blacklist();
  const FileStamp fileBefore = Stamp(File());
  const int row = w.RowOf(target);
  ASSERT_GT(row, 0) << "the process is not in the grid";
  w.form.SelectGridRow(row);
  const std::string name = w.form.ProcList()[static_cast<std::size_t>(row - 1)].ExeName;

  w.form.ToolButton1Click();

  switch (c.outcome) {
    case Outcome::Ignored:
    case Outcome::Refused:
      EXPECT_EQ(w.form.Blacklist(), listBefore);
      EXPECT_EQ(w.ListBoxRows(), listBefore);
      EXPECT_EQ(Stamp(File()), fileBefore) << "the file was written";
      EXPECT_EQ(w.Warning(), c.outcome == Outcome::Refused
                                 ? QString::fromStdString(name) + QLatin1String(kRefusal)
                                 : QString());
      if (child) {
        EXPECT_TRUE(child->Running());
      }
      break;
    case Outcome::Added:
      EXPECT_EQ(w.form.Blacklist(), c.listAfter);
      EXPECT_EQ(w.ListBoxRows(), c.listAfter);
      EXPECT_EQ(ReadBytes(File()), c.fileAfter);
      EXPECT_EQ(w.Warning(), QString());
      // The command's own watch cycle: the timer is stopped and no event is processed.
      EXPECT_TRUE(child->Ends()) << "the process was not terminated by the command";
      EXPECT_NE(w.form.TrayText().find("BLACKLIST : " + std::to_string(c.listAfter.size())),
                std::string::npos)
          << w.form.TrayText();
      break;
  }
}

// The test program's own name as its snapshot shows it must also be the name refused.
TEST_F(BlacklistEditingTest, OwnProcessIsListedUnderOwnExecutableName) {
  ProgramWindows w;
  w.form.show();
  const int row = w.RowOf(::getpid());
  ASSERT_GT(row, 0);
  EXPECT_EQ(w.form.ProcList()[static_cast<std::size_t>(row - 1)].ExeName, OwnExecutableName());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddSelectedProcessTest,
    ::testing::Values(
        // Listed in capitals: nothing, although the watch cycle would not match it.
        AddSelectedCase{"ListedInOtherCase",
                        Unique("vvdup"),
                        "first\r\n" + Unique("VVDUP") + "\r\n",
                        Outcome::Ignored,
                        {},
                        {}},
        // Listed (by hand) and protected: the duplicate test comes first, no warning.
        AddSelectedCase{"ListedAndProtected",
                        "svchost.exe",
                        std::string("SvcHost.exe\r\n"),
                        Outcome::Ignored,
                        {},
                        {}},
        AddSelectedCase{
            "Protected", "svchost.exe", std::string("first\r\n"), Outcome::Refused, {}, {}},
        AddSelectedCase{"ProgramItself", "", std::nullopt, Outcome::Refused, {}, {}},
        // A program whose name holds a line feed: the file would hold its second part as
        // an entry of its own, which after a restart ends an unrelated program.
        AddSelectedCase{"LineFeedInName",
                        "zq\nzzvv" + std::to_string(::getpid()),
                        std::string("first\r\n"),
                        Outcome::Refused,
                        {},
                        {}},
        // The last line had no line break: the whole file is rewritten with CR LF lines.
        AddSelectedCase{"NewName", Unique("vvnew"), std::string("first"), Outcome::Added,
                        Strings{"first", Unique("vvnew")}, "first\r\n" + Unique("vvnew") + "\r\n"},
        AddSelectedCase{"NewNameNoFile", Unique("vvnew"), std::nullopt, Outcome::Added,
                        Strings{Unique("vvnew")}, Unique("vvnew") + "\r\n"}),
    ::testing::PrintToStringParamName());

// A failed save ends the command after the append: the entry stays, the file keeps its
// bytes, and the immediate watch cycle does not run; the next tick terminates.
TEST_F(BlacklistEditingTest, SaveErrorOnPage0AddSkipsTheWatchCycle) {
  WriteBytes(File(), "old\r\n");
  ASSERT_EQ(::chmod(File().c_str(), 0444), 0);
  const std::string name = Unique("vvsave");
  SleepingChild child(Program(name));
  ProgramWindows w;
  w.form.show();
  const FileStamp fileBefore = Stamp(File());
  const std::string trayBefore = w.form.TrayText();
  w.form.SelectGridRow(w.RowOf(child.pid()));

  CapturedErrors errors;
  w.form.ToolButton1->trigger();

  const QString path = QDir::current().absoluteFilePath(QStringLiteral("blacklist.lst"));
  ASSERT_EQ(errors.texts.size(), 1) << errors.texts.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(errors.texts[0].startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(path)))
      << errors.texts[0].toStdString();
  EXPECT_GT(errors.texts[0].size(), QStringLiteral("Cannot create file \"%1\". ").arg(path).size());
  EXPECT_EQ(w.form.Blacklist(), (Strings{"old", name}));
  EXPECT_EQ(w.ListBoxRows(), (Strings{"old", name}));
  EXPECT_EQ(Stamp(File()), fileBefore);
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(w.form.TrayText(), trayBefore);

  w.form.TimerCheckProcTimer();
  EXPECT_TRUE(child.Ends());
  EXPECT_EQ(errors.texts.size(), 1);
}

// The selection is the process the user selected, not the row it was on: a process that
// ends above it moves it up a row, and the add still takes the selected process. Once
// that one has ended, nothing is selected, and the add, Ctrl+I and Ctrl+S find nothing.
TEST_F(BlacklistEditingTest, SelectionStaysOnTheSelectedProcessAcrossRefreshes) {
  std::optional<SleepingChild> above(std::in_place, Program(Unique("vvabove")));
  SleepingChild selected(Program(Unique("vvselected")));
  SleepingChild below(Program(Unique("vvbelow")));
  ProgramWindows w;
  w.form.show();
  const int row = w.RowOf(selected.pid());
  ASSERT_GT(w.RowOf(above->pid()), 0);
  ASSERT_LT(w.RowOf(above->pid()), row) << "the snapshot lists the processes out of order";
  w.form.SelectGridRow(row);

  above.reset();  // ended and reaped
  w.form.TimerCheckProcTimer();
  ASSERT_EQ(w.RowOf(selected.pid()), row - 1);
  EXPECT_EQ(w.form.SelectedGridRow(), row - 1);
  ASSERT_NE(w.form.SelectedProcess(), nullptr);
  EXPECT_EQ(w.form.SelectedProcess()->ProcessID, static_cast<std::uint32_t>(selected.pid()));
  w.form.StringGridProcessListKeyDown(Qt::Key_I, Qt::ControlModifier);
  EXPECT_EQ(w.processInfo.ExeName(), Unique("vvselected"));

  w.form.ToolButton1Click();
  EXPECT_EQ(w.form.Blacklist(), Strings{Unique("vvselected")});
  EXPECT_TRUE(selected.Ends());
  EXPECT_TRUE(below.Running());

  // The add's own cycle found the selected process gone: no row is selected now, nor
  // after the next tick.
  w.form.TimerCheckProcTimer();
  EXPECT_EQ(w.form.SelectedGridRow(), 0);
  EXPECT_EQ(w.form.SelectedProcess(), nullptr);
  EXPECT_TRUE(w.form.StringGridProcessList->selectionModel()->selectedRows().isEmpty());
  w.processInfo.hide();
  w.form.ToolButton1Click();
  w.form.StringGridProcessListKeyDown(Qt::Key_I, Qt::ControlModifier);
  w.form.StringGridProcessListKeyDown(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(w.form.Blacklist(), Strings{Unique("vvselected")});
  EXPECT_EQ(w.Warning(), QString());
  EXPECT_FALSE(w.processInfo.isVisible());
  EXPECT_TRUE(w.messageSender.LabelProcInfo->text().startsWith("No process selected"));
  EXPECT_TRUE(below.Running());
}

// No snapshot has been taken: the grid has no process to add.
TEST_F(BlacklistEditingTest, Page0AddBeforeAnySnapshotDoesNothing) {
  ProgramWindows w;  // never shown: no watch cycle has run
  ASSERT_TRUE(w.form.ProcList().empty());
  ASSERT_EQ(w.form.PageControl->currentIndex(), 0);
  w.form.SelectGridRow(1);
  CapturedErrors errors;
  w.form.ToolButton1->trigger();
  EXPECT_TRUE(w.form.Blacklist().empty());
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_EQ(w.Warning(), QString());
  EXPECT_TRUE(errors.texts.isEmpty());
}

// Page 1: an executable file chosen by the user.

TEST_F(BlacklistEditingTest, Page1RefusesProtectedAndMultiLineNamesFromAnyFolder) {
  ProgramWindows w;
  w.form.show();
  w.form.PageControl->setCurrentIndex(1);
  for (const std::string& name : {std::string("svchost.exe"), OwnExecutableName(),
                                  std::string("zq\nzzvictim"), std::string("zq\rsshd")}) {
    SCOPED_TRACE(name);
    for (const char* folder : {"/some/dir/", "/", ""}) {
      w.form.ChooseExecutableFile = [&] { return QString::fromStdString(folder + name); };
      w.form.ToolButton1Click();
      EXPECT_EQ(w.Warning(), QString::fromStdString(name) + QLatin1String(kRefusal));
      EXPECT_TRUE(w.form.Blacklist().empty());
      EXPECT_FALSE(fs::exists(File()));
      w.popup.hide();
    }
  }
}

TEST_F(BlacklistEditingTest, Page1CancelWritesNothing) {
  WriteBytes(File(), "kept\r\n");
  ProgramWindows w;
  w.form.show();
  w.form.PageControl->setCurrentIndex(1);
  const FileStamp before = Stamp(File());
  int asked = 0;
  w.form.ChooseExecutableFile = [&] {
    ++asked;
    return QString();
  };
  w.form.ToolButton1Click();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(w.form.Blacklist(), Strings{"kept"});
  EXPECT_EQ(Stamp(File()), before);
  EXPECT_EQ(w.Warning(), QString());
}

TEST_F(BlacklistEditingTest, Page1AddsAListedNameAgain) {
  WriteBytes(File(), "twice\r\n");
  ProgramWindows w;
  w.form.show();
  w.form.PageControl->setCurrentIndex(1);
  w.form.ChooseExecutableFile = [] { return QStringLiteral("/opt/tools/twice"); };
  w.form.ToolButton1Click();
  EXPECT_EQ(w.form.Blacklist(), (Strings{"twice", "twice"}));
  EXPECT_EQ(w.ListBoxRows(), (Strings{"twice", "twice"}));
  EXPECT_EQ(ReadBytes(File()), "twice\r\ntwice\r\n");
}

// The page-1 add saves but runs no watch cycle: a running process of the name is
// terminated at the next tick.
TEST_F(BlacklistEditingTest, Page1AddTakesEffectAtTheNextTick) {
  const std::string name = Unique("vvfile");
  const fs::path exe = Program(name);
  SleepingChild child(exe);
  ProgramWindows w;
  w.form.show();
  w.form.PageControl->setCurrentIndex(1);
  w.form.ChooseExecutableFile = [&] { return QString::fromStdString(exe.string()); };
  w.form.ToolButton1Click();
  EXPECT_EQ(w.form.Blacklist(), Strings{name});
  EXPECT_EQ(ReadBytes(File()), name + "\r\n");
  EXPECT_TRUE(child.Running());

  w.form.TimerCheckProcTimer();
  EXPECT_TRUE(child.Ends());
}

// Page 2 (Options): the add command does nothing at all.
TEST_F(BlacklistEditingTest, Page2AddDoesNothing) {
  const std::string name = Unique("vvopt");
  SleepingChild child(Program(name));
  ProgramWindows w;
  w.form.show();
  w.form.SelectGridRow(w.RowOf(child.pid()));
  w.form.PageControl->setCurrentIndex(2);
  int asked = 0;
  w.form.ChooseExecutableFile = [&] {
    ++asked;
    return QStringLiteral("/bin/true");
  };
  w.form.ToolButton1Click();
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(w.form.Blacklist().empty());
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_TRUE(child.Running());
}

// Removal.

struct RemoveCase {
  const char* label;
  std::string fileBefore;
  int selected;                                       // -1: no entry selected
  std::optional<std::string> fileRewrittenMeanwhile;  // by another program, after the load
  Strings listAfter;
  std::string fileAfter;

  friend void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.label; }
};

class RemoveTest : public BlacklistEditingTest, public ::testing::WithParamInterface<RemoveCase> {};

// The remove command rewrites the whole file from the list, with what the file gained
// since it was read.
TEST_P(RemoveTest, RewritesTheFileFromTheList) {
  const RemoveCase& c = GetParam();
  WriteBytes(File(), c.fileBefore);
  ProgramWindows w;
  w.form.show();
  w.form.PageControl->setCurrentIndex(1);
  if (c.selected < 0) {
    w.form.ListBoxBlackList->clearSelection();
  } else {
    w.form.ListBoxBlackList->setCurrentRow(c.selected);
  }
  if (c.fileRewrittenMeanwhile) WriteBytes(File(), *c.fileRewrittenMeanwhile);
  w.form.ToolButton2Click();
  EXPECT_EQ(w.form.Blacklist(), c.listAfter);
  EXPECT_EQ(w.ListBoxRows(), c.listAfter);
  ASSERT_TRUE(fs::exists(File()));
  EXPECT_EQ(ReadBytes(File()), c.fileAfter);
  EXPECT_EQ(fs::file_size(File()), c.fileAfter.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveTest,
    ::testing::Values(
        RemoveCase{"SelectedEntry", "a\r\nb\r\nc\r\n", 1, std::nullopt, {"a", "c"}, "a\r\nc\r\n"},
        // Nothing is removed; what another program wrote since the load is taken in, not
        // written over.
        RemoveCase{"NoSelection",
                   "a\r\nb",
                   -1,
                   "changed by another program",
                   {"changed by another program"},
                   "changed by another program\r\n"},
        // The last entry gone: a zero-byte file, not none.
        RemoveCase{"LastEntry", "only\r\n", 0, std::nullopt, {}, ""}),
    ::testing::PrintToStringParamName());

// Keypad minus pressed twice: the first press removes the selected entry and leaves no
// entry selected, so the second removes nothing (Qt would otherwise select a neighbour
// that the user never chose).
TEST_F(BlacklistEditingTest, SecondKeypadMinusRemovesNothing) {
  struct Case {
    const char* what;
    std::string file;
    int selected;
    Strings after;
    std::string fileAfter;
  };
  const Case cases[] = {
      {"the last entry", "a\r\nb\r\nc\r\n", 2, {"a", "b"}, "a\r\nb\r\n"},
      {"a middle entry", "a\r\nb\r\nc\r\n", 1, {"a", "c"}, "a\r\nc\r\n"},
      {"the only entry", "only\r\n", 0, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(File(), c.file);
    ProgramWindows w;
    w.form.show();
    w.form.PageControl->setCurrentIndex(1);
    w.form.ListBoxBlackList->setCurrentRow(c.selected);
    w.form.ListBoxBlackList->setFocus();
    for (const char* press : {"first press", "second press"}) {
      SCOPED_TRACE(press);
      QTest::keyClick(w.form.ListBoxBlackList, Qt::Key_Minus, Qt::KeypadModifier);
      EXPECT_EQ(w.form.Blacklist(), c.after);
      EXPECT_EQ(w.ListBoxRows(), c.after);
      EXPECT_TRUE(w.form.ListBoxBlackList->selectionModel()->selectedIndexes().isEmpty());
      EXPECT_EQ(ReadBytes(File()), c.fileAfter);
    }
  }
}

TEST_F(BlacklistEditingTest, RemoveOnEmptyBlacklistLeavesTheFileAlone) {
  ProgramWindows w;
  w.form.show();  // no file: the blacklist stays empty
  w.form.PageControl->setCurrentIndex(1);
  w.form.ToolButton2Click();
  EXPECT_FALSE(fs::exists(File()));

  WriteBytes(File(), "written by another program\r\n");
  const FileStamp before = Stamp(File());
  w.form.ToolButton2Click();
  EXPECT_EQ(Stamp(File()), before);
  EXPECT_TRUE(w.form.Blacklist().empty());
}

}  // namespace
