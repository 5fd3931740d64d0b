// The main window's keys: the commands on every page, exactly once per press, and the
// process grid's type-ahead.
#include <spawn.h>
#include <sys/wait.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "BlacklistListBox.h"
#include "MainWindowFixture.h"
#include "ProcessTableModel.h"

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

TEST_F(KeyboardTest, KeypadCommandsRunOncePerPressAndOnlyWhereTheirButtonIsEnabled) {
  backend.processes = ScriptedProcesses({"alpha", "beta", "gamma"});
  WriteBlacklistFile("one\r\ntwo\r\nthree\r\n");

  struct Case {
    const char* what;
    int page;
    int key;
    Qt::KeyboardModifiers modifiers;
    int cycles;      // watch cycles the press runs (-1: not counted)
    int listChange;  // entries added (+) or removed (-)
  };
  const Case cases[] = {
      {"F5 on the processes page", 0, Qt::Key_F5, Qt::NoModifier, 1, 0},
      {"F5 on the blacklist page", 1, Qt::Key_F5, Qt::NoModifier, 0, 0},
      {"F5 on the options page", 2, Qt::Key_F5, Qt::NoModifier, 0, 0},
      // Adding also terminates the process, which takes snapshots of its own.
      {"keypad plus adds the selected process", 0, Qt::Key_Plus, Qt::KeypadModifier, -1, +1},
      {"keypad plus on the options page", 2, Qt::Key_Plus, Qt::KeypadModifier, 0, 0},
      {"main keyboard plus", 0, Qt::Key_Plus, Qt::NoModifier, 0, 0},
      {"keypad minus removes the selected entry", 1, Qt::Key_Minus, Qt::KeypadModifier, 0, -1},
      {"keypad minus on the processes page", 0, Qt::Key_Minus, Qt::KeypadModifier, 0, 0},
      {"main keyboard minus", 1, Qt::Key_Minus, Qt::NoModifier, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TQBVForm& form = ShownForm(c.page);
    form.SelectGridRow(1);
    form.ListBoxBlackList->setCurrentRow(0);
    if (c.page == 1) form.ListBoxBlackList->setFocus();
    const std::size_t cyclesBefore = backend.Count("snapshot");
    const int entriesBefore = static_cast<int>(form.Blacklist().size());

    QTest::keyClick(KeyTarget(form), static_cast<Qt::Key>(c.key), c.modifiers);

    if (c.cycles >= 0) {
      EXPECT_EQ(backend.Count("snapshot") - cyclesBefore, static_cast<std::size_t>(c.cycles));
    }
    EXPECT_EQ(static_cast<int>(form.Blacklist().size()) - entriesBefore, c.listChange);
    WriteBlacklistFile("one\r\ntwo\r\nthree\r\n");
  }
}

TEST_F(KeyboardTest, TypeAheadJumpsToTheNextNameWithThatFirstLetter) {
  // Grid rows 1..9.
  backend.processes = ScriptedProcesses(
      {"alpha", "sigma", "beta", "delta", "omega", "kappa", "Sierra", "\xE9t\xE9", "zeta"});
  struct Case {
    const char* what;
    int selected;
    char typed;
    int expected;
  };
  const Case cases[] = {
      {"to the next match below", 5, 's', 7},
      {"capital and small letters are the same", 5, 'S', 7},
      {"wrapping round to the first match", 7, 's', 2},
      {"only match above the selection", 4, 'a', 1},
      {"the selected row is the only match", 6, 'k', 6},
      {"no match", 3, 'q', 3},
      {"from the last row nothing changes", 9, 'a', 9},
      {"a byte outside a-z matches only itself", 1, '\xE9', 8},
      {"its capital form is another byte", 1, '\xC9', 1},
  };
  TQBVForm& form = ShownForm(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form.SelectGridRow(c.selected);
    form.StringGridProcessListKeyPress(c.typed);
    EXPECT_EQ(form.SelectedGridRow(), c.expected);
  }

  // Typed into the grid itself.
  form.SelectGridRow(5);
  form.StringGridProcessList->setFocus();
  QTest::keyClick(form.StringGridProcessList, Qt::Key_Z, Qt::NoModifier);
  EXPECT_EQ(form.SelectedGridRow(), 9);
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
