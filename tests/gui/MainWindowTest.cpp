// The main window on a real X display with a real tray host: layout, the watch cycle
// and what it shows, activation, pages, the tray and the About box.
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <algorithm>
#include <filesystem>
#include "BlacklistListBox.h"

#include "ErrorReport.h"
#include "MainWindowFixture.h"
#include "ProcessTableModel.h"
#include "ThisProgram.h"
#include "UrlRecorder.h"

extern char** environ;

namespace {

using vivuve::testing::BackendGuard;
using vivuve::testing::ScriptedProcessBackend;

class MainWindowTest : public MainWindowFixture {};

// The caption: "VivuVE ver." and the version of this build.
QString Caption() {
  return QString::fromStdString(vivuve::testing::BuildCaption());
}

TEST_F(MainWindowTest, CreationSetsCaptionLayoutAndLaidOutState) {
  TQBVForm& form = MakeForm();
  EXPECT_EQ(form.windowTitle(), Caption());
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.minimumWidth(), form.maximumWidth());  // only the height may change
  EXPECT_GE(form.maximumHeight(), 10000);
  EXPECT_EQ(form.TimerCheckProc->interval(), 2000);

  EXPECT_EQ(form.PageControl->count(), 3);
  EXPECT_EQ(form.PageControl->tabText(0), "Running Processes");
  EXPECT_EQ(form.PageControl->tabText(1), "BLACKLIST Processes");
  EXPECT_EQ(form.PageControl->tabText(2), "Options");
  EXPECT_EQ(form.ProcessModel->headerData(0, Qt::Horizontal, Qt::DisplayRole), "Executive name");
  EXPECT_EQ(form.ProcessModel->headerData(1, Qt::Horizontal, Qt::DisplayRole), "Dori.ID");

  // The first button's hint is set by the page shown (see PagesSetTheToolbar).
  const QStringList hints = {"TBInsertBlackList", "Removes selected BLACKLIST item.",
                             "Process information that have been selected.",
                             "Updates process list now!", "About this program."};
  const QList<QAction*> buttons = form.ToolBarMenu->actions();
  ASSERT_EQ(buttons.size(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(buttons[i]->toolTip(), hints[i]) << i;
    EXPECT_TRUE(buttons[i]->isEnabled()) << i;
    EXPECT_FALSE(buttons[i]->icon().isNull()) << i;
  }

  QStringList menu;
  for (QAction* item : form.PopupMenuTrayIcon->actions()) {
    menu << (item->isSeparator() ? QStringLiteral("-") : item->text());
  }
  EXPECT_EQ(menu, (QStringList{"Dori.Brenvik - MENU", "-", "Show/Hide manager window",
                               "Stop Watching", "-", "Finish program"}));
  EXPECT_FALSE(form.ProcBrenvikMENU1->isEnabled());

  // Of the own settings only starting with the session can be changed.
  EXPECT_TRUE(form.CheckBox1->isEnabled());
  for (QWidget* option :
       {static_cast<QWidget*>(form.CheckBox2), static_cast<QWidget*>(form.CheckBox3),
        static_cast<QWidget*>(form.ComboBoxIntervals)}) {
    EXPECT_FALSE(option->isEnabled());
  }
  EXPECT_TRUE(form.CheckBox2->isChecked());
  EXPECT_EQ(form.ComboBoxIntervals->count(), 9);
  EXPECT_EQ(form.ComboBoxIntervals->currentText(), "1 second");
}

TEST(MainWindowPlacementTest, BottomRightOfTheWorkArea) {
  EXPECT_EQ(vivuve::BottomRightPlacement(QRect(0, 0, 1920, 1040), QSize(350, 397)),
            QPoint(1570, 643));
  // A work area that does not start at the screen's corner (a panel at the top or left).
  EXPECT_EQ(vivuve::BottomRightPlacement(QRect(64, 27, 1856, 1053), QSize(350, 397)),
            QPoint(1570, 683));
}

TEST_F(MainWindowTest, ACycleFillsTheGridTrayTextAndStatusFromTheSnapshot) {
  ScriptedProcessBackend backend;
  BackendGuard guard(&backend);
  std::vector<std::string> names;
  for (int i = 0; i < 42; ++i) names.push_back("proc" + std::to_string(i));
  backend.processes = ScriptedProcesses(names);
  WriteBlacklistFile("a\r\nb\r\nc\r\n");

  TQBVForm& form = MakeForm();
  form.TimerCheckProcTimer();  // shows the window; its first activation loads the file
  ASSERT_TRUE(form.isVisible());
  ASSERT_EQ(form.Blacklist().size(), 3u);
  form.TimerCheckProcTimer();

  EXPECT_EQ(form.TimerCheckProc->interval(), 1000);
  EXPECT_EQ(form.ProcessModel->rowCount(), 42);  // grid rows 1..42 under the header
  EXPECT_EQ(form.ProcessModel->index(39, 0).data().toString(), "proc39");
  EXPECT_EQ(form.ProcessModel->index(39, 1).data().toString(), "0x0000008B");
  // What the tray shows, line by line: the caption, an empty line and the counts.
  const QString trayText =
      Caption() + "\n\nProcess watching enabled\nRunning processes : 42\nBLACKLIST : 3";
  EXPECT_EQ(QString::fromStdString(form.TrayText()), trayText);
  EXPECT_EQ(form.TrayIcon->toolTip(), trayText);
  EXPECT_EQ(form.BalloonTitle(), Caption());
  EXPECT_EQ(form.BalloonHint(), trayText);

  form.SelectGridRow(3);
  form.TimerCheckProcTimer();
  EXPECT_EQ(form.StatusPanels[0]->text(), "WATCHING");
  EXPECT_EQ(form.StatusPanels[1]->text(), "PROC=42");
  EXPECT_EQ(form.StatusPanels[2]->text(), "CUR.PROC.ID=102(DEC)");  // entry 2

  // The selection stays on its process when the processes above it end.
  std::vector<vivuve::SnapshotEntry> withoutTheFirstTwo;
  for (std::uint32_t pid = 102; pid < 142; ++pid) {
    withoutTheFirstTwo.push_back(vivuve::testing::Proc(pid, "proc" + std::to_string(pid - 100)));
  }
  backend.processes = withoutTheFirstTwo;
  form.TimerCheckProcTimer();
  EXPECT_EQ(form.SelectedGridRow(), 1);
  EXPECT_EQ(form.StatusPanels[2]->text(), "CUR.PROC.ID=102(DEC)");

  // A shrinking snapshot without the selected process leaves no row selected; the last
  // row is another process.
  form.SelectGridRow(38);  // PID 139
  names.resize(10);
  backend.processes = ScriptedProcesses(names);
  form.TimerCheckProcTimer();
  EXPECT_EQ(form.ProcessModel->rowCount(), 10);
  EXPECT_EQ(form.SelectedGridRow(), 0);
  EXPECT_EQ(form.StatusPanels[1]->text(), "PROC=10");
  EXPECT_EQ(form.StatusPanels[2]->text(), "");
}

TEST_F(MainWindowTest, BeforeAnySnapshotACycleShowsNothing) {
  ScriptedProcessBackend backend;
  BackendGuard guard(&backend);
  backend.processes = std::nullopt;
  TQBVForm& form = MakeForm();
  form.TimerCheckProcTimer();
  EXPECT_FALSE(form.isVisible());  // no automatic show without a snapshot
  EXPECT_EQ(form.ProcessModel->rowCount(), 0);
  EXPECT_EQ(form.StatusPanels[0]->text(), "");
  form.ToolButton1Click();  // no process to add: nothing happens
  form.ToolButton3Click();
  EXPECT_TRUE(form.Blacklist().empty());
  EXPECT_FALSE(FormProcessInfo->isVisible());
}

TEST_F(MainWindowTest, TheWatchCycleTerminatesABlacklistedProcessOnceTheBlacklistIsLoaded) {
  WriteBlacklistFile("vvwatched\r\n");
  SleepingChild child(SleepCopy(dir_.path().toStdString(), "vvwatched"));
  TQBVForm& form = MakeForm();
  ASSERT_TRUE(child.Running());

  form.TimerCheckProcTimer();  // first show; the nested first cycle runs before the load
  ASSERT_TRUE(form.isVisible());
  EXPECT_EQ(form.Blacklist(), std::vector<std::string>{"vvwatched"});
  EXPECT_TRUE(child.Running());

  form.TimerCheckProcTimer();
  EXPECT_TRUE(child.Ends());
  for (const auto& p : form.ProcList()) EXPECT_NE(p.ExeName, "vvwatched");
}

TEST_F(MainWindowTest, WatchingRunsByItselfFromTheTimer) {
  WriteBlacklistFile("vvtimed\r\n");
  SleepingChild child(SleepCopy(dir_.path().toStdString(), "vvtimed"));
  TQBVForm& form = MakeForm();
  form.TimerCheckProc->start();
  // The first tick (2 s) shows the window and loads the list; the next one terminates.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !child.Running(); }, 10000));
  EXPECT_TRUE(form.isVisible());
}

TEST_F(MainWindowTest, OnlyTheFirstActivationLoadsTheBlacklist) {
  ScriptedProcessBackend backend;
  BackendGuard guard(&backend);
  backend.processes = ScriptedProcesses({"a", "b"});
  WriteBlacklistFile("first\r\n");
  TQBVForm& form = MakeForm();
  form.show();
  ASSERT_EQ(form.Blacklist(), std::vector<std::string>{"first"});
  const std::size_t cycles = backend.Count("snapshot");

  WriteBlacklistFile("changed\r\n");
  form.hide();
  form.show();
  form.activateWindow();
  QApplication::processEvents();
  EXPECT_EQ(form.Blacklist(), std::vector<std::string>{"first"});
  EXPECT_EQ(backend.Count("snapshot"), cycles);  // no cycle of its own either
}

TEST_F(MainWindowTest, AFailedLoadIsReportedAndEndsTheActivation) {
  ScriptedProcessBackend backend;
  BackendGuard guard(&backend);
  backend.processes = ScriptedProcesses({"a"});
  ASSERT_EQ(mkfifo("blacklist.lst", 0600), 0);  // a pipe would block a plain read forever
  QStringList reported;
  const auto previous =
      vivuve::SetErrorReporter([&](QWidget*, const QString& text) { reported << text; });
  TQBVForm& form = MakeForm();
  form.show();  // the error is shown once the window is mapped
  EXPECT_TRUE(QTest::qWaitFor([&] { return !reported.isEmpty(); }));
  vivuve::SetErrorReporter(previous);
  ASSERT_EQ(reported.size(), 1);
  EXPECT_TRUE(reported[0].startsWith("Cannot open file \"" + dir_.path() + "/blacklist.lst\". "))
      << reported[0].toStdString();
  EXPECT_TRUE(form.Blacklist().empty());
}

TEST_F(MainWindowTest, PagesSetTheToolbar) {
  ScriptedProcessBackend backend;
  BackendGuard guard(&backend);
  backend.processes = ScriptedProcesses({"a"});
  TQBVForm& form = MakeForm();
  form.show();
  const auto state = [&] {
    return QString("%1%2%3%4 %5")
        .arg(form.ToolButton1->isEnabled())
        .arg(form.ToolButton2->isEnabled())
        .arg(form.ToolButton3->isEnabled())
        .arg(form.ToolButton4->isEnabled())
        .arg(form.ToolButton1->toolTip());
  };
  EXPECT_EQ(state(), "1011 Adds selected process to BLACKLIST.");  // page 0 after activation
  form.PageControl->setCurrentIndex(1);
  EXPECT_EQ(state(), "1100 Adds executive file to BLACKLIST.");
  form.PageControl->setCurrentIndex(2);
  EXPECT_EQ(state(), "0000 Adds executive file to BLACKLIST.");  // hint left as it was
  form.PageControl->setCurrentIndex(0);
  EXPECT_EQ(state(), "1011 Adds selected process to BLACKLIST.");
  EXPECT_TRUE(form.StringGridProcessList->hasFocus() ||
              form.focusWidget() == form.StringGridProcessList);

  // Update now selects page 0 without touching the toolbar, and runs one cycle.
  form.PageControl->setCurrentIndex(2);
  const std::size_t before = backend.Count("snapshot");
  form.ToolButton4Click();
  EXPECT_EQ(form.PageControl->currentIndex(), 0);
  EXPECT_EQ(state(), "0000 Adds selected process to BLACKLIST.");
  EXPECT_EQ(backend.Count("snapshot"), before + 1);
  EXPECT_EQ(form.ToolButton1->toolTip(), "Adds selected process to BLACKLIST.");
}

TEST_F(MainWindowTest, TrayMenuStopAndStartWatching) {
  ScriptedProcessBackend backend;
  BackendGuard guard(&backend);
  backend.processes = ScriptedProcesses({"a", "b"});
  TQBVForm& form = MakeForm();
  form.TimerCheckProc->start();
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_TRUE(form.TrayIcon->isVisible());
  EXPECT_EQ(form.TrayIcon->toolTip(), "VivuVE");  // until the first cycle

  // A right press opens the menu at the cursor while the window is hidden.
  form.TrayIconMouseDown(Qt::RightButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.PopupMenuTrayIcon->isVisible(); }, 2000));
  form.PopupMenuTrayIcon->hide();
  EXPECT_FALSE(form.isVisible());

  form.StopWatching1->trigger();
  EXPECT_FALSE(form.TimerCheckProc->isActive());
  EXPECT_FALSE(form.Watching());
  EXPECT_EQ(form.TrayText(), "process watching disabled !");
  EXPECT_EQ(form.TrayIcon->toolTip(), "");
  EXPECT_EQ(form.BalloonTitle(), Caption());
  EXPECT_EQ(form.BalloonHint(), "process watching disabled !");
  EXPECT_EQ(form.BalloonTimeout(), 600000);
  EXPECT_EQ(form.StatusPanels[0]->text(), "DISABLED");
  EXPECT_EQ(form.StatusPanels[1]->text(), "");
  EXPECT_EQ(form.StopWatching1->text(), "Start watching");

  form.StopWatching1->trigger();
  EXPECT_TRUE(form.Watching());
  EXPECT_TRUE(form.TimerCheckProc->isActive());
  EXPECT_EQ(form.StopWatching1->text(), "Stop watching");
  EXPECT_EQ(form.StatusPanels[0]->text(), "DISABLED");  // until the next cycle
  form.TimerCheckProcTimer();
  EXPECT_EQ(form.StatusPanels[0]->text(), "WATCHING");
  EXPECT_EQ(form.TrayIcon->toolTip(), QString::fromStdString(form.TrayText()));
}

TEST_F(MainWindowTest, ClosingOnlyHidesAndTheTrayTogglesTheWindow) {
  ScriptedProcessBackend backend;
  BackendGuard guard(&backend);
  backend.processes = ScriptedProcesses({"a"});
  TQBVForm& form = MakeForm();
  form.TimerCheckProc->start();
  form.TrayIconDblClick();
  ASSERT_TRUE(form.isVisible());
  EXPECT_TRUE(form.close() == false || !form.isVisible());
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.TimerCheckProc->isActive());  // watching goes on
  form.ShowHidemanagerwindow1Click();
  EXPECT_TRUE(form.isVisible());
  form.TrayIconDblClick();
  EXPECT_FALSE(form.isVisible());
}

TEST_F(MainWindowTest, FinishProgramEndsTheMessageLoopWithExitCodeZero) {
  ScriptedProcessBackend backend;
  BackendGuard guard(&backend);
  backend.processes = ScriptedProcesses({"a"});
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    TQBVForm& form = MakeForm();
    if (shown) form.show();
    QTimer::singleShot(0, &form, [&] { form.Finishprogram1->trigger(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(form.isVisible());
  }
}

TEST_F(MainWindowTest, AboutBoxAndLinks) {
  const QString about = vivuve::AboutText();
  const QStringList lines = about.split('\n');
  ASSERT_EQ(lines.size(), 9);
  EXPECT_FALSE(about.contains('\r'));
  EXPECT_TRUE(lines[1].isEmpty());
  EXPECT_TRUE(lines[3].isEmpty());
  EXPECT_TRUE(lines[4].isEmpty());
  EXPECT_TRUE(lines[6].isEmpty());
  EXPECT_EQ(lines[5], "Please visit following blogs for updating check :");

  TQBVForm& form = MakeForm();
  form.show();
  form.PageControl->setCurrentIndex(2);
  QApplication::processEvents();
  // Both links stay whole inside their page, whatever room the desktop's font leaves.
  for (QLabel* link : {form.LabelWebLink1, form.LabelWebLink2}) {
    EXPECT_TRUE(form.TabSheet3->rect().contains(link->geometry())) << link->text().toStdString();
    EXPECT_LE(link->fontMetrics().horizontalAdvance(link->text()), link->width());
  }
  form.PageControl->setCurrentIndex(0);
  EXPECT_EQ(lines[7], "[KR] " + form.LabelWebLink1->text() + " ");
  EXPECT_EQ(lines[8], "[EN] " + form.LabelWebLink2->text());
  EXPECT_TRUE(form.LabelWebLink1->text().startsWith("http://"));

  // Both About commands show the same box.
  QStringList shown;
  const auto closeAboutBox = [&] {
    QTimer::singleShot(50, [&] {
      QMessageBox* box = nullptr;
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<QMessageBox*>(window); b != nullptr && b->isVisible()) box = b;
      }
      if (box == nullptr) return;
      shown << box->windowTitle() + "|" + box->text();
      box->accept();
    });
  };
  closeAboutBox();
  form.ButtonAboutThis->click();
  closeAboutBox();
  form.ToolButton5->trigger();
  EXPECT_EQ(shown, (QStringList{"About This:|" + about, "About This:|" + about}));

  // The links open their captions' addresses (captured: no browser is started).
  UrlRecorder receiver;
  QDesktopServices::setUrlHandler("http", &receiver, "open");
  QTest::mouseClick(form.LabelWebLink1, Qt::LeftButton);
  form.LabelWebLink2Click();
  QDesktopServices::unsetUrlHandler("http");
  EXPECT_EQ(receiver.opened,
            (QList<QUrl>{QUrl(form.LabelWebLink1->text()), QUrl(form.LabelWebLink2->text())}));
  EXPECT_EQ(form.PageControl->currentIndex(), 0);
}

// A link opens on a left click on its text, as laid out (136 and 139 pixels wide, or
// the text's own width where the font is wider); other buttons, and clicks beside the
// text, open nothing. Clicks go through the window, which finds the control under them.
TEST_F(MainWindowTest, WebLinksOpenOnlyOnALeftClickOnTheirText) {
  TQBVForm& form = MakeForm();
  form.show();
  form.PageControl->setCurrentIndex(2);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  const struct {
    QLabel* link;
    int laidOutWidth;
  } links[] = {{form.LabelWebLink1, 136}, {form.LabelWebLink2, 139}};
  for (const auto& l : links) {
    SCOPED_TRACE(l.link->text().toStdString());
    const int textWidth = l.link->fontMetrics().horizontalAdvance(l.link->text());
    const int width = std::max(l.laidOutWidth, textWidth);
    EXPECT_EQ(l.link->width(), width);
    EXPECT_GE(l.link->height(), 13);

    const QPoint onText = l.link->mapTo(&form, QPoint(textWidth / 2, l.link->height() / 2));
    const QPoint beside = l.link->mapTo(&form, QPoint(width + 8, l.link->height() / 2));
    ASSERT_LT(l.link->x() + width + 8, form.TabSheet3->width());
    const struct {
      const char* what;
      Qt::MouseButton button;
      QPoint at;
      bool opens;
    } clicks[] = {
        {"left on the text", Qt::LeftButton, onText, true},
        {"right on the text", Qt::RightButton, onText, false},
        {"middle on the text", Qt::MiddleButton, onText, false},
        {"left beside the text", Qt::LeftButton, beside, false},
    };
    for (const auto& c : clicks) {
      SCOPED_TRACE(c.what);
      UrlRecorder receiver;
      QDesktopServices::setUrlHandler("http", &receiver, "open");
      QTest::mouseClick(form.windowHandle(), c.button, Qt::NoModifier, c.at);
      QApplication::processEvents();
      QDesktopServices::unsetUrlHandler("http");
      EXPECT_EQ(receiver.opened, c.opens ? QList<QUrl>{QUrl(l.link->text())} : QList<QUrl>{});
    }
  }
}

// The options page: the group's controls come first in the tab order, then the About
// button.
TEST_F(MainWindowTest, OptionsPageTabOrderStartsWithTheGroup) {
  TQBVForm& form = MakeForm();
  const QList<QWidget*> laidOut = {form.CheckBox1, form.CheckBox2, form.CheckBox3,
                                   form.ComboBoxIntervals, form.ButtonAboutThis};
  QList<QWidget*> chain;
  for (QWidget* w = form.TabSheet3->nextInFocusChain(); w != form.TabSheet3 && chain.size() < 5;
       w = w->nextInFocusChain()) {
    if (laidOut.contains(w)) chain << w;
  }
  EXPECT_EQ(chain, laidOut);
}

// On Linux programs carry no name suffix: the first file type lists the files the user
// may run (and the folders), whatever their names; "All files" lists everything.
TEST_F(MainWindowTest, TheFileDialogOffersRunnableFilesThenAllFiles) {
  ScriptedProcessBackend backend;
  BackendGuard guard(&backend);
  backend.processes = ScriptedProcesses({"a"});
  const struct {
    const char* name;
    QFile::Permissions permissions;
  } made[] = {
      {"prog", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner},
      {"script.sh", QFile::ReadOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther},
      {"tool.EXE", QFile::ReadOwner | QFile::WriteOwner},
      {"notes.txt", QFile::ReadOwner | QFile::WriteOwner},
  };
  for (const auto& f : made) {
    QFile file(dir_.filePath(f.name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.setPermissions(f.permissions));
  }
  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));
  const int entries = static_cast<int>(std::size(made)) + 1;
  TQBVForm& form = MakeForm();
  form.show();
  form.PageControl->setCurrentIndex(1);

  QString title;
  QStringList filters;
  QStringList programs;
  QStringList everything;
  QTimer::singleShot(100, [&] {
    QFileDialog* dialog = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QFileDialog*>(window); d != nullptr && d->isVisible()) dialog = d;
    }
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    filters = dialog->nameFilters();
    // What the dialog lists, as its view shows it, once the folder is read.
    auto* files = dialog->findChild<QFileSystemModel*>();
    auto* view = dialog->findChild<QListView*>("listView");
    ASSERT_TRUE(files != nullptr && view != nullptr);
    dialog->setDirectory(dir_.path());
    // The model lists a file once it knows what it is (its permissions too).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return files->rowCount(files->index(dir_.path())) == entries; }, 10000))
        << "the folder was never read";
    const auto listed = [&] {
      QStringList names;
      const QAbstractItemModel* model = view->model();
      for (int i = 0; i < model->rowCount(view->rootIndex()); ++i) {
        const QModelIndex index = model->index(i, 0, view->rootIndex());
        // Files the name filter hides are still listed but disabled.
        if (model->flags(index) & Qt::ItemIsEnabled) names << index.data().toString();
      }
      names.sort();
      return names;
    };
    programs = listed();
    // The other file type, chosen as a user does: with the keyboard on the type list.
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    types->setFocus();
    QTest::keyClick(types, Qt::Key_Down);
    everything = listed();
    // Answer as a user would: type the name and press Enter.
    auto* nameEdit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(nameEdit, nullptr);
    nameEdit->setText("prog");
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  });
  form.ToolButton1Click();

  EXPECT_EQ(title, "Select executive file for add BLACKLIST");
  EXPECT_EQ(filters, (QStringList{"Executive file (*)", "All files (*)"}));
  EXPECT_EQ(programs, (QStringList{"folder", "prog", "script.sh"}));
  EXPECT_EQ(everything, (QStringList{"folder", "notes.txt", "prog", "script.sh", "tool.EXE"}));
  EXPECT_EQ(form.Blacklist(), std::vector<std::string>{"prog"});
  EXPECT_EQ(BlacklistFileBytes(), "prog\r\n");
}

// Acts as another user on the calling thread alone (the kernel keeps credentials per
// thread; the C library would change them for every thread): what this thread asks of
// the system is asked by `uid`, without the superuser's powers, until the end of the
// scope. The saved user id stays the superuser's, so the way back is open.
class ThisThreadActsAs {
 public:
  explicit ThisThreadActsAs(uid_t uid)
      : changed_(::syscall(SYS_setresuid, uid, uid, static_cast<uid_t>(0)) == 0) {}
  ~ThisThreadActsAs() {
    if (changed_) (void)::syscall(SYS_setresuid, 0, 0, 0);
  }
  ThisThreadActsAs(const ThisThreadActsAs&) = delete;
  ThisThreadActsAs& operator=(const ThisThreadActsAs&) = delete;

  bool changed() const { return changed_; }

 private:
  bool changed_;
};

// A listed process of another user cannot be terminated; the window says so in its
// status bar, not only in the system log, with the log's whole line as its hint.
TEST_F(MainWindowTest, AListedProcessOfAnotherUserThatRunsOnIsToldInTheStatusBar) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: the window acts as nobody beside root's program";
  QTemporaryDir programs;
  ASSERT_TRUE(programs.isValid());
  const std::string name = "vvotheruser" + std::to_string(::getpid());
  SleepingChild child(SleepCopy(programs.path().toStdString(), name));  // root's
  ASSERT_GT(child.pid(), 0);
  WriteBlacklistFile(QByteArray::fromStdString(name + "\r\n"));
  TQBVForm& form = MakeForm();
  form.show();  // the first activation loads the list
  ASSERT_EQ(form.Blacklist(), std::vector<std::string>{name});
  EXPECT_EQ(form.statusBar()->currentMessage(), "");

  {
    ThisThreadActsAs nobody(65534);
    ASSERT_TRUE(nobody.changed());
    form.TimerCheckProcTimer();
  }
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(form.statusBar()->currentMessage(),
            QStringLiteral("Could not terminate \"%1\" (PID %2)")
                .arg(QString::fromStdString(name))
                .arg(child.pid()));
  EXPECT_TRUE(form.statusBar()->toolTip().startsWith(
      QStringLiteral("Could not terminate blacklisted process \"%1\" (PID %2")
          .arg(QString::fromStdString(name))
          .arg(child.pid())))
      << form.statusBar()->toolTip().toStdString();
}

// With no web browser to be found, the search says so in the warning popup instead of
// only on standard error.
TEST_F(MainWindowTest, ASearchWithoutAWebBrowserSaysSo) {
  ScriptedProcessBackend backend;
  BackendGuard guard(&backend);
  backend.processes = ScriptedProcesses({"alpha"});
  // No browser on the search path, and none named by the environment.
  QTemporaryDir emptyPath;
  ASSERT_TRUE(emptyPath.isValid());
  const QByteArray path = qgetenv("PATH");
  const QByteArray browser = qgetenv("BROWSER");
  const QByteArray defaultBrowser = qgetenv("DEFAULT_BROWSER");
  qputenv("PATH", emptyPath.path().toLocal8Bit());
  qunsetenv("BROWSER");
  qunsetenv("DEFAULT_BROWSER");
  const auto environmentBack = qScopeGuard([&] {
    qputenv("PATH", path);
    if (!browser.isNull()) qputenv("BROWSER", browser);
    if (!defaultBrowser.isNull()) qputenv("DEFAULT_BROWSER", defaultBrowser);
  });

  TQBVForm& form = MakeForm();
  form.TimerCheckProcTimer();
  form.SelectGridRow(1);
  form.ToolButton3Click();
  ASSERT_TRUE(windows_->processInfo.isVisible());
  QTest::mouseClick(windows_->processInfo.Button1, Qt::LeftButton);
  EXPECT_EQ(windows_->Warning(), "No web browser could be started for the search.");
}

// Below the nine lines of the snapshot, the window adds what /proc tells of the process
// while it runs: its user, its program file and its command line. Of a process that has
// ended since the snapshot, the nine lines alone.
TEST_F(MainWindowTest, TheInformationWindowAddsUserProgramFileAndCommandLine) {
  QTemporaryDir programs;
  ASSERT_TRUE(programs.isValid());
  const std::string name = "vvdetails" + std::to_string(::getpid());
  const std::filesystem::path exe = SleepCopy(programs.path().toStdString(), name);
  const passwd* user = ::getpwuid(::geteuid());
  ASSERT_NE(user, nullptr);

  for (const bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "ended since the snapshot" : "running");
    SleepingChild child(exe);
    ASSERT_GT(child.pid(), 0);
    TQBVForm& form = MakeForm();
    form.TimerCheckProcTimer();
    const int row = windows_->RowOf(child.pid());
    ASSERT_GT(row, 0);
    form.SelectGridRow(row);
    if (ended) {
      ::kill(child.pid(), SIGKILL);
      ASSERT_TRUE(child.Ends());
    }
    form.ToolButton3Click();

    const QStringList lines = windows_->processInfo.MemoInfo->toPlainText().split('\n');
    ASSERT_GE(lines.size(), 9);
    EXPECT_EQ(lines[2], QString::fromStdString("Executive file Name : " + name));
    const QStringList added = lines.mid(9);
    if (ended) {
      EXPECT_EQ(added, QStringList{});
    } else {
      EXPECT_EQ(
          added,
          (QStringList{
              "",
              QStringLiteral("User : ") + QString::fromLocal8Bit(user->pw_name),
              QString::fromStdString("Program file : " + std::filesystem::canonical(exe).string()),
              QString::fromStdString("Command line : " + exe.string() + " 600"),
          }));
    }
  }
}

}  // namespace
