// The main window's keys: the commands on every page, exactly once per press, the
// process grid's type-ahead, and the keys of the blacklist list box.
#include <spawn.h>
#include <sys/wait.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

#include "BlacklistListBox.h"
#include "MainWindowFixture.h"
#include "ProcessTableModel.h"
#include "TypeAheadCases.h"

namespace {

using vivuve::testing::BackendGuard;
using vivuve::testing::ScriptedProcessBackend;

// Runs xdotool on the test display. Its key presses go where the X server sends real
// ones: to the window that has the keyboard focus, or else the one under the pointer.
bool XdoTool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class KeyboardTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    guard_ = std::make_unique<BackendGuard>(&backend);
  }
  void TearDown() override {
    MainWindowFixture::TearDown();
    guard_.reset();
  }

  // The shown window with its first activation done, on `page`.
  TQBVForm& ShownForm(int page) {
    TQBVForm& form = MakeForm();
    form.show();
    form.PageControl->setCurrentIndex(page);
    QApplication::processEvents();
    return form;
  }

  // Where a key press goes first: the window's focused control, or the window.
  static QWidget* KeyTarget(TQBVForm& form) {
    return form.focusWidget() != nullptr ? form.focusWidget() : &form;
  }

  ScriptedProcessBackend backend;
  std::unique_ptr<BackendGuard> guard_;
};

TEST_F(KeyboardTest, CtrlIAndCtrlSOpenTheirWindowsOnEveryPage) {
  backend.processes = ScriptedProcesses({"alpha", "beta"});
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    TQBVForm& form = ShownForm(page);
    // Away from the screen's edges: the windows open exactly at the place rule's corner.
    form.move(100, 100);
    form.SelectGridRow(2);
    FormProcessInfo->hide();
    FormMSGsender->hide();

    QTest::keyClick(KeyTarget(form), Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(FormProcessInfo->isVisible());
    EXPECT_EQ(FormProcessInfo->ExeName(), "beta");

    QTest::keyClick(KeyTarget(form), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(FormMSGsender->isVisible());
    EXPECT_TRUE(FormMSGsender->LabelProcInfo->text().contains("beta"));  // the target
    EXPECT_TRUE(FormMSGsender->LabelProcInfo->text().contains("0x00000065"));
    // Placed a frame's width inside the main window's corner.
    const QRect frame = form.frameGeometry();
    EXPECT_EQ(FormMSGsender->pos(), QPoint(frame.x() + frame.width() - form.width(),
                                           frame.y() + frame.height() - form.height()));
  }
}

// Beside the main window in the screen's bottom-right corner, where it opens at start-up,
// the message sender (wider than the main window) opens within the work area, and Esc
// closes it as it closes the other windows.
TEST_F(KeyboardTest, TheMessageSenderOpensWithinTheScreenAndEscClosesIt) {
  backend.processes = ScriptedProcesses({"alpha"});
  TQBVForm& form = ShownForm(0);
  const QRect area = form.screen()->availableGeometry();
  ASSERT_GT(form.frameGeometry().right() + FormMSGsender->width(), area.right())
      << "the main window is not where the sender would reach past the screen's edge";
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

  ASSERT_TRUE(XdoTool({"key", "ctrl+s"}));
  ASSERT_TRUE(QTest::qWaitFor([] { return FormMSGsender->isVisible(); }, 10000))
      << "Ctrl+S opened nothing";
  ASSERT_TRUE(QTest::qWaitForWindowActive(FormMSGsender));
  EXPECT_TRUE(area.contains(FormMSGsender->frameGeometry()))
      << FormMSGsender->frameGeometry().x() << "," << FormMSGsender->frameGeometry().y() << " "
      << FormMSGsender->frameGeometry().width() << "x" << FormMSGsender->frameGeometry().height();

  ASSERT_TRUE(XdoTool({"key", "Escape"}));
  EXPECT_TRUE(QTest::qWaitFor([] { return !FormMSGsender->isVisible(); }, 10000))
      << "Esc left the message sender open";
}

TEST_F(KeyboardTest, KeypadCommandsRunOncePerPressAndOnlyWhereTheirButtonIsEnabled) {
  backend.processes = ScriptedProcesses({"alpha", "beta", "gamma"});
  WriteBlacklistFile("one\r\ntwo\r\nthree\r\n");

  struct Case {
    const char* what;
    int page;
    int key;
    Qt::KeyboardModifiers modifiers;
    int cycles;      // watch cycles the press runs
    int listChange;  // entries added (+) or removed (-)
  };
  const Case cases[] = {
      {"F5 on the processes page", 0, Qt::Key_F5, Qt::NoModifier, 1, 0},
      {"F5 on the blacklist page", 1, Qt::Key_F5, Qt::NoModifier, 0, 0},
      {"F5 on the options page", 2, Qt::Key_F5, Qt::NoModifier, 0, 0},
      // Adding runs one cycle at once, which also ends the process.
      {"keypad plus adds the selected process", 0, Qt::Key_Plus, Qt::KeypadModifier, 1, +1},
      {"keypad plus on the options page", 2, Qt::Key_Plus, Qt::KeypadModifier, 0, 0},
      {"main keyboard plus", 0, Qt::Key_Plus, Qt::NoModifier, 0, 0},
      {"keypad minus removes the selected entry", 1, Qt::Key_Minus, Qt::KeypadModifier, 0, -1},
      {"keypad minus on the processes page", 0, Qt::Key_Minus, Qt::KeypadModifier, 0, 0},
      {"main keyboard minus", 1, Qt::Key_Minus, Qt::NoModifier, 0, 0},
  };
  const auto gridShows = [](TQBVForm& form, const QString& name) {
    for (int row = 0; row < form.ProcessModel->rowCount(); ++row) {
      if (form.ProcessModel->index(row, 0).data().toString() == name) return true;
    }
    return false;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    backend.processes = ScriptedProcesses({"alpha", "beta", "gamma"});
    TQBVForm& form = ShownForm(c.page);
    form.SelectGridRow(1);
    form.ListBoxBlackList->setCurrentRow(0);
    if (c.page == 1) form.ListBoxBlackList->setFocus();
    // A process that starts now is shown only by a cycle that runs after it.
    backend.processes = ScriptedProcesses({"alpha", "beta", "gamma", "delta"});
    const std::size_t cyclesBefore = backend.Count("begin");
    const int entriesBefore = static_cast<int>(form.Blacklist().size());

    QTest::keyClick(KeyTarget(form), static_cast<Qt::Key>(c.key), c.modifiers);

    EXPECT_EQ(backend.Count("begin") - cyclesBefore, static_cast<std::size_t>(c.cycles));
    EXPECT_EQ(gridShows(form, "delta"), c.cycles > 0);
    EXPECT_EQ(static_cast<int>(form.Blacklist().size()) - entriesBefore, c.listChange);
    WriteBlacklistFile("one\r\ntwo\r\nthree\r\n");
  }
}

TEST_F(KeyboardTest, TypeAheadJumpsToTheNextNameWithThatFirstLetter) {
  // The same table as the core's rule: grid rows 1..11.
  backend.processes = ScriptedProcesses(vivuve::testing::TypeAheadNames());
  TQBVForm& form = ShownForm(0);
  for (const auto& c : vivuve::testing::TypeAheadCases()) {
    SCOPED_TRACE(c.what);
    if (c.selected == 0) {
      form.ClearGridSelection();
    } else {
      form.SelectGridRow(c.selected);
    }
    form.StringGridProcessListKeyPress(c.typed);
    EXPECT_EQ(form.SelectedGridRow(), c.expected == 0 ? c.selected : c.expected);
  }

  // Typed into the grid itself; a letter outside ASCII comes as its UTF-8 bytes.
  form.SelectGridRow(5);
  form.StringGridProcessList->setFocus();
  QTest::keyClick(form.StringGridProcessList, Qt::Key_Z, Qt::NoModifier);
  EXPECT_EQ(form.SelectedGridRow(), 9);  // "zeta"
  form.SelectGridRow(5);
  QTest::sendKeyEvent(QTest::Click, form.StringGridProcessList, Qt::Key_Eacute,
                      QString::fromUtf8("\xC3\xA9"), Qt::NoModifier);
  EXPECT_EQ(form.SelectedGridRow(), 10);  // its UTF-8 name
  QTest::sendKeyEvent(QTest::Click, form.StringGridProcessList, Qt::Key_Eacute,
                      QString::fromUtf8("\xC3\x89"), Qt::NoModifier);  // the capital
  EXPECT_EQ(form.SelectedGridRow(), 10);
}

// The blacklist page reached with Ctrl+Tab: each key selects the entry it moves to, as
// in any list, and keypad minus then removes exactly that entry. Before any entry was
// selected the first entry is current; after a removal the entry that took the removed
// one's place is, with none selected.
TEST_F(KeyboardTest, BlacklistKeysSelectTheEntryThatKeypadMinusRemoves) {
  backend.processes = ScriptedProcesses({"alpha"});
  const std::vector<std::string> entries{"alpha", "bravo", "charlie", "\xC3\xA9t\xC3\xA9", "echo"};
  struct Key {
    Qt::Key key;
    const char* text;  // UTF-8
  };
  const struct {
    const char* what;
    bool afterRemoval;  // of "bravo", selected with Down
    std::vector<Key> keys;
    const char* selected;  // nullptr: none
  } cases[] = {
      {"End", false, {{Qt::Key_End, ""}}, "echo"},
      {"Home", false, {{Qt::Key_Home, ""}}, "alpha"},
      {"Down", false, {{Qt::Key_Down, ""}}, "bravo"},
      {"Up on the first entry", false, {{Qt::Key_Up, ""}}, "alpha"},
      {"Page Down", false, {{Qt::Key_PageDown, ""}}, "echo"},
      {"Page Up", false, {{Qt::Key_PageUp, ""}}, "alpha"},
      {"End, then Up", false, {{Qt::Key_End, ""}, {Qt::Key_Up, ""}}, "\xC3\xA9t\xC3\xA9"},
      {"type-ahead", false, {{Qt::Key_C, "c"}}, "charlie"},
      {"type-ahead in capitals", false, {{Qt::Key_C, "C"}}, "charlie"},
      {"type-ahead of a letter outside ASCII",
       false,
       {{Qt::Key_Eacute, "\xC3\xA9"}},
       "\xC3\xA9t\xC3\xA9"},
      {"type-ahead of its capital, other bytes", false, {{Qt::Key_Eacute, "\xC3\x89"}}, nullptr},
      {"End after a removal", true, {{Qt::Key_End, ""}}, "echo"},
      {"Home after a removal", true, {{Qt::Key_Home, ""}}, "alpha"},
      {"Down after a removal", true, {{Qt::Key_Down, ""}}, "\xC3\xA9t\xC3\xA9"},
      {"Up after a removal", true, {{Qt::Key_Up, ""}}, "alpha"},
      {"Page Down after a removal", true, {{Qt::Key_PageDown, ""}}, "echo"},
      {"Page Up after a removal", true, {{Qt::Key_PageUp, ""}}, "alpha"},
      {"type-ahead after a removal", true, {{Qt::Key_E, "e"}}, "echo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QByteArray file;
    for (const auto& entry : entries) file += QByteArray::fromStdString(entry) + "\r\n";
    WriteBlacklistFile(file);
    TQBVForm& form = ShownForm(0);
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(KeyTarget(form), Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(form.PageControl->currentIndex(), 1);
    ASSERT_EQ(form.focusWidget(), form.ListBoxBlackList);
    std::vector<std::string> before = entries;
    if (c.afterRemoval) {
      QTest::keyClick(KeyTarget(form), Qt::Key_Down);
      QTest::keyClick(KeyTarget(form), Qt::Key_Minus, Qt::KeypadModifier);
      before.erase(before.begin() + 1);
      ASSERT_EQ(form.Blacklist(), before);
      // A pause, as a user's: the minus typed no beginning of a name to search on.
      QTest::qWait(QApplication::keyboardInputInterval() + 100);
    }

    for (const Key& k : c.keys) {
      QTest::sendKeyEvent(QTest::Click, KeyTarget(form), k.key, QString::fromUtf8(k.text),
                          Qt::NoModifier);
    }
    const QModelIndexList shown = form.ListBoxBlackList->selectionModel()->selectedRows();
    EXPECT_EQ(shown.size() == 1 ? form.ListBoxBlackList->text(shown.front().row()).toStdString()
                                : "(" + std::to_string(shown.size()) + " selected)",
              c.selected != nullptr ? c.selected : "(0 selected)");
    std::vector<std::string> after = before;
    if (c.selected != nullptr) after.erase(std::find(after.begin(), after.end(), c.selected));

    QTest::keyClick(KeyTarget(form), Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(form.Blacklist(), after);
    EXPECT_EQ(BlacklistFileBytes().count('\n'), static_cast<int>(after.size()));
  }
}

// Without a window manager nobody hands the keyboard back when the page-1 file dialog
// closes; the window takes it back itself, to the control that had it, whichever way the
// dialog was closed: the next keypad plus opens the dialog again without a click.
TEST_F(KeyboardTest, TheWindowHasTheKeyboardAgainAfterTheFileDialog) {
  QFile(dir_.filePath("chosen.exe")).open(QIODevice::WriteOnly);
  // The pointer away from every window: keys reach only the window with the focus.
  ASSERT_TRUE(XdoTool({"mousemove", "1", "1"}));
  const struct {
    const char* what;
    bool choose;
    std::vector<std::string> blacklist;
  } cases[] = {
      {"closed with Esc", false, {}},
      {"closed by choosing a file", true, {"chosen.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBlacklistFile("");
    TQBVForm& form = ShownForm(1);
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.ListBoxBlackList->setFocus();

    // Answers each dialog once it has the keyboard, with real keys: the first as the
    // case says, the next with Esc. A dialog that does not close is rejected, so that
    // the test goes on.
    int opened = 0;
    int ticks = 0;
    QPointer<QFileDialog> seen;
    bool answered = false;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      if (dialog != seen) {
        seen = dialog;
        answered = false;
        ticks = 0;
        ++opened;
      }
      if (++ticks > 500) {
        ADD_FAILURE() << (answered ? "the dialog did not close"
                                   : "the dialog never had the keyboard");
        dialog->reject();
        return;
      }
      if (answered || !dialog->isActiveWindow()) return;
      answered = true;
      if (opened == 1 && c.choose) {
        EXPECT_TRUE(XdoTool({"type", "chosen.exe"}));
        EXPECT_TRUE(XdoTool({"key", "Return"}));
      } else {
        EXPECT_TRUE(XdoTool({"key", "Escape"}));
      }
    });
    answer.start();
    const auto closedAfter = [&](int openings) {
      return QTest::qWaitFor(
          [&] { return opened == openings && QApplication::activeModalWidget() == nullptr; },
          10000);
    };

    ASSERT_TRUE(XdoTool({"key", "KP_Add"}));
    ASSERT_TRUE(closedAfter(1)) << "the first keypad plus opened no dialog";
    EXPECT_EQ(form.Blacklist(), c.blacklist);

    ASSERT_TRUE(XdoTool({"key", "KP_Add"}));
    EXPECT_TRUE(closedAfter(2)) << "the keypad plus after the dialog did not reach the window";
    EXPECT_EQ(form.focusWidget(), form.ListBoxBlackList);
    answer.stop();
  }
}

}  // namespace
