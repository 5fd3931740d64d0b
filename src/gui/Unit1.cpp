// The main window's events: one handler per control and event. The widgets are laid out
// in MainWindowLayout.cpp, wired to these handlers in MainWindowWiring.cpp; the grid's
// selection, the blacklist's file and the showing of windows have files of their own.
#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

#include "Autostart.h"
#include "BlacklistListBox.h"
#include "ErrorReport.h"
#include "ExeVersion.h"
#include "NameRules.h"
#include "ProcessDetails.h"
#include "ProcessTableModel.h"
#include "TerminationLog.h"
#include "ThisProgram.h"
#include "TrayTexts.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"

TQBVForm* QBVForm = nullptr;

namespace {

constexpr int kWatchIntervalMs = 1000;
constexpr int kHintPauseMs = 200;
constexpr int kHintHidePauseMs = 600000;
// The longest time a balloon stays up, whatever its timeout asks for (Windows itself keeps
// one up for 10 to 30 seconds at most). Over a StatusNotifierItem tray the item needs
// attention while the balloon is up, and its tool tip shows the balloon instead of the
// current tray hint: with the full timeout it would keep showing a stale status for
// an hour and more.
constexpr int kBalloonShownAtMostMs = 10000;
// The outer size as laid out; used for placement while the window manager has not yet
// told us the real frame.
constexpr int kOuterWidth = 350;
constexpr int kOuterHeight = 397;

const char kAddProcessHint[] = "Adds selected process to BLACKLIST.";
const char kAddFileHint[] = "Adds executive file to BLACKLIST.";

// Hint timing for the whole program: shown after 200 ms.
class HintTimingStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return kHintPauseMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

QString FromBytes(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes);
}
std::string ToBytes(const QString& text) {
  return text.toLocal8Bit().toStdString();
}

}  // namespace

TQBVForm::TQBVForm(const std::vector<std::string>& arguments, QWidget* parent)
    : QMainWindow(parent) {
  BuildLayout();
  ConnectEvents();
  ChooseExecutableFile = [this] { return DefaultChooseExecutableFile(); };
  FStartTriggers = vivuve::CreateStartTriggers();
  // The triggers watch for the names on the list as it is after each change.
  FGuardClient = new vivuve::GuardClient(this);
  connect(FGuardClient, &vivuve::GuardClient::HoldsChanged, this,
          [this](bool holds) { vivuve::RunGuarded(this, [&] { GuardHoldsChanged(holds); }); });
  connect(FGuardClient, &vivuve::GuardClient::Refused, this,
          [this](const QString& name, const QString& source) {
            vivuve::RunGuarded(this, [&] { GuardRefusedStart(name, source); });
          });
  FBlacklist.AddObserver([this](const vivuve::Blacklist& blacklist) {
    // Which entries are acted on is worked out here, once per change, for the passes and
    // the triggers alike.
    FListedNames.Assign(blacklist.Entries(), vivuve::ActiveProcessBackend());
    if (FStartTriggers) FStartTriggers->SetNames(FListedNames);
    TellGuard();
  });
  FKillPass.onListedRunning = [this](const vivuve::TProcInfo& info) {
    FStartTriggers->NoteListedProcess(info.ProcessID);
  };
  vivuve::RunGuarded(this, [&] { FormCreate(arguments); });
  // The secondary windows, created hidden after the main window, in the order of start-up.
  FProcessInfoWindow = std::make_unique<TFormProcessInfo>();
  FWarningWindow = std::make_unique<TFormSmallWarnning>();
  FMessageSenderWindow = std::make_unique<TFormMSGsender>();
  FProcessInfoWindow->OnSearchNotOpened = [this](const QString& text) { ShowWarning(text); };
  vivuve::SetTerminationObserver([this](const vivuve::TerminationRecord& record) {
    QMetaObject::invokeMethod(this, [this, record] { ShowTerminationFailure(record); });
  });
  QBVForm = this;
  FormProcessInfo = FProcessInfoWindow.get();
  FormSmallWarnning = FWarningWindow.get();
  FormMSGsender = FMessageSenderWindow.get();
}

TQBVForm::~TQBVForm() {
  vivuve::SetTerminationObserver({});
  if (QBVForm == this) {
    QBVForm = nullptr;
    FormProcessInfo = nullptr;
    FormSmallWarnning = nullptr;
    FormMSGsender = nullptr;
  }
  // The secondary windows go first, in the reverse order of their creation.
  FMessageSenderWindow.reset();
  FWarningWindow.reset();
  FProcessInfoWindow.reset();
  qApp->removeEventFilter(this);
  StopStartTriggers();
  FormDestroy();
}

void TQBVForm::FormCreate(const std::vector<std::string>& arguments) {
  FInitialShowDone = false;
  FFirstActivate = true;
  FCanClose = false;
  FWatching = true;
  setFont(QApplication::font("QMenu"));
  ProcessModel->setHeaderData(0, Qt::Horizontal, QStringLiteral("Executive name"));
  ProcessModel->setHeaderData(1, Qt::Horizontal, QStringLiteral("Dori.ID"));

  // Bottom-right corner of the work area, by the outer size.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(vivuve::BottomRightPlacement(screen->availableGeometry(),
                                      QSize(kOuterWidth, kOuterHeight)));
  }

  const vivuve::TExeVersion& v = vivuve::ExeVersion;
  setWindowTitle(QStringLiteral("%1 ver.%2.%3.%4.%5")
                     .arg(QGuiApplication::applicationDisplayName())
                     .arg(v.Major)
                     .arg(v.Minor)
                     .arg(v.Release)
                     .arg(v.Build));

  QApplication::setStyle(new HintTimingStyle(QApplication::style()->name()));
  for (QAction* action : ToolBarMenu->actions()) {
    if (QWidget* button = ToolBarMenu->widgetForAction(action)) {
      button->setToolTipDuration(kHintHidePauseMs);
    }
  }

  FitTextsToLayout();

  FTrayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  if (!arguments.empty() && vivuve::IsHiddenStartArgument(arguments.front())) {
    // Without a notification area a hidden window could never be reached: start shown.
    FInitialShowDone = FTrayAvailable;
  }

  ShowAutostartState();

  TrayIcon->setToolTip(QGuiApplication::applicationDisplayName());
  // Attached so that a StatusNotifierItem host gets the menu over D-Bus (dbusmenu).
  TrayIcon->setContextMenu(PopupMenuTrayIcon);
  TrayIcon->show();
  TimerCheckProc->start();
  StartStartTriggers();
}

void TQBVForm::FormDestroy() {
  if (TrayIcon != nullptr) TrayIcon->hide();
}

void TQBVForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The first showing counts as the first activation even where no window manager
  // activates the window. The window is mapped only after this event: an error of the
  // activation is shown once it is, so that its box does not keep the window away.
  try {
    FormActivate();
  } catch (const std::exception& error) {
    QTimer::singleShot(0, this, [this, text = QString::fromStdString(error.what())] {
      vivuve::ReportHandlerError(this, text);
    });
  }
}

void TQBVForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    vivuve::RunGuarded(this, [this] { FormActivate(); });
  }
}

void TQBVForm::FormActivate() {
  if (!FFirstActivate) return;
  FFirstActivate = false;
  SelectPageFromCode(0);
  PageControlChange();
  TimerCheckProcTimer();
  LoadBlacklist();
  StringGridProcessList->setFocus();
}

void TQBVForm::SelectPageFromCode(int index) {
  FPageChangeFromCode = true;
  PageControl->setCurrentIndex(index);
  FPageChangeFromCode = false;
}

void TQBVForm::PageControlChange() {
  switch (PageControl->currentIndex()) {
    case 0:
      ToolButton1->setEnabled(true);
      ToolButton2->setEnabled(false);
      ToolButton3->setEnabled(true);
      ToolButton4->setEnabled(true);
      ToolButton1->setToolTip(QString::fromLatin1(kAddProcessHint));
      StringGridProcessList->setFocus();
      break;
    case 1:
      ToolButton1->setEnabled(true);
      ToolButton2->setEnabled(true);
      ToolButton3->setEnabled(false);
      ToolButton4->setEnabled(false);
      ToolButton1->setToolTip(QString::fromLatin1(kAddFileHint));
      break;
    case 2:
      ShowAutostartState();  // the entry may have been changed outside the program
      ToolButton1->setEnabled(false);
      ToolButton2->setEnabled(false);
      ToolButton3->setEnabled(false);
      ToolButton4->setEnabled(false);
      break;
    default:
      break;
  }
}

void TQBVForm::ToolButton4Click() {
  SelectPageFromCode(0);
  TimerCheckProcTimer();
}

void TQBVForm::TimerCheckProcTimer() {
  if (TimerCheckProc->interval() != kWatchIntervalMs) TimerCheckProc->setInterval(kWatchIntervalMs);

  // Taken before the pass replaces the snapshot the grid shows.
  const auto selected = SelectedIdentity();
  const bool firstFill = ProcessModel->rowCount() == 0;
  FKillPass.Run(FWatching ? FListedNames : vivuve::ListedNames::None());
  FKillPass.CopySnapshot(FProcList, &FProcStartTimes);
  if (FProcList.empty()) return;  // no snapshot has yielded a record yet
  const std::size_t n = FProcList.size();
  ShowProcessList(selected, firstFill);

  const QString caption = windowTitle();
  // After a hidden start the blacklist waits for the window's first showing.
  FTrayText = vivuve::BuildTrayText(ToBytes(caption), n, FBlacklist.Count(),
                                    FInitialShowDone && FFirstActivate);
  const QString trayText = FromBytes(FTrayText);
  SetTrayHint(trayText);
  FBalloonTitle = caption;
  FBalloonHint = trayText;

  StatusPanels[0]->setText(QStringLiteral("WATCHING"));
  StatusPanels[1]->setText(QString::fromStdString(vivuve::StatusProcessCountText(n)));
  if (const vivuve::TProcInfo* current = SelectedProcess()) {
    StatusPanels[2]->setText(
        QString::fromStdString(vivuve::StatusCurrentProcessText(current->ProcessID)));
  } else {
    StatusPanels[2]->clear();  // the selected process has ended
  }

  if (!FInitialShowDone && !isVisible()) {
    FInitialShowDone = true;
    ShowAndActivate();
  }
}

void TQBVForm::SetTrayHint(const QString& hint) {
  if (TrayIcon->toolTip() != hint) TrayIcon->setToolTip(hint);
}

void TQBVForm::ToolButton1Click() {
  switch (PageControl->currentIndex()) {
    case 0: {
      const vivuve::TProcInfo* selected = SelectedProcess();
      if (selected == nullptr) return;
      const std::string name = selected->ExeName;
      switch (vivuve::DecideAddSelectedProcess(FBlacklist, name)) {
        case vivuve::AddDecision::AlreadyListed:
          return;
        case vivuve::AddDecision::Refused:
          ShowWarning(FromBytes(vivuve::RefusalText(name)));
          return;
        case vivuve::AddDecision::Append:
          break;
      }
      AppendToBlacklist(name);
      SaveBlacklist();
      TimerCheckProcTimer();
      break;
    }
    case 1: {
      const QString path = ChooseExecutableFile();
      if (path.isEmpty()) return;
      const std::string name = ToBytes(QFileInfo(path).fileName());
      if (name.empty()) return;
      if (vivuve::DecideAddFile(name) == vivuve::AddDecision::Refused) {
        ShowWarning(FromBytes(vivuve::RefusalText(name)));
        return;
      }
      AppendToBlacklist(name);
      FStartTriggers->WatchFolderOf(QFile::encodeName(path).toStdString());
      SaveBlacklist();
      break;
    }
    default:
      break;
  }
}

void TQBVForm::ToolButton2Click() {
  if (FBlacklist.Count() == 0) return;  // the file is not touched
  // With no entry selected nothing is removed; afterwards none is selected, so a second
  // press removes nothing either.
  ListBoxBlackList->RemoveSelected();
  SaveBlacklist();
}

void TQBVForm::ToolButton3Click() {
  const vivuve::TProcInfo* selected = SelectedProcess();
  if (selected == nullptr) return;
  PlaceBesideMainWindow(FProcessInfoWindow.get());
  FProcessInfoWindow->Fill(*selected,
                           vivuve::ReadProcessDetails(selected->ProcessID, SelectedStartTime()));
  FProcessInfoWindow->show();
  FProcessInfoWindow->raise();
  FProcessInfoWindow->activateWindow();
}

void TQBVForm::ToolButton5Click() {
  ButtonAboutThisClick();
}

void TQBVForm::ButtonAboutThisClick() {
  QMessageBox::information(this, QStringLiteral("About This:"), vivuve::AboutText());
}

void TQBVForm::ShowAutostartState() {
  CheckBox1->setChecked(vivuve::AutostartEnabled(vivuve::ThisProgramsAutostart()));
}

void TQBVForm::CheckBox1Click() {
  const bool wanted = CheckBox1->isChecked();  // the box has already changed
  const vivuve::AutostartProgram autostart = vivuve::ThisProgramsAutostart();
  const std::string error =
      wanted ? vivuve::EnableAutostart(autostart) : vivuve::DisableAutostart(autostart);
  if (!error.empty()) {
    CheckBox1->setChecked(!wanted);  // as it was
    QMessageBox::warning(this, QGuiApplication::applicationDisplayName(),
                         (wanted ? QStringLiteral("The program could not be set to start with "
                                                  "the session.\n\n")
                                 : QStringLiteral("The program could not be kept from starting "
                                                  "with the session.\n\n")) +
                             QString::fromLocal8Bit(error.c_str()));
    return;
  }
  ShowAutostartState();
}

void TQBVForm::LabelWebLink1Click() {
  QDesktopServices::openUrl(QUrl(LabelWebLink1->text()));
}

void TQBVForm::LabelWebLink2Click() {
  QDesktopServices::openUrl(QUrl(LabelWebLink2->text()));
}

void TQBVForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  if (focusWidget() == StringGridProcessList) return;  // the grid's own key-down follows
  StringGridProcessListKeyDown(key, modifiers);
}

void TQBVForm::StringGridProcessListKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  const bool control =
      ((QGuiApplication::queryKeyboardModifiers() | modifiers) & Qt::ControlModifier) != 0;
  const bool keypad = (modifiers & Qt::KeypadModifier) != 0;
  if (control) {
    if (key == Qt::Key_I) {
      ToolButton3Click();
    } else if (key == Qt::Key_S) {
      // The process selected in the grid is the one a message is sent to.
      if (const vivuve::TProcInfo* selected = SelectedProcess()) {
        // The identity the snapshot saw, not whichever process has the PID now.
        FMessageSenderWindow->SetTarget(*selected, SelectedStartTime());
      } else {
        FMessageSenderWindow->ClearTarget();
      }
      PlaceBesideMainWindow(FMessageSenderWindow.get());
      FMessageSenderWindow->show();
      FMessageSenderWindow->raise();
      FMessageSenderWindow->activateWindow();
    }
    return;
  }
  if (key == Qt::Key_Plus && keypad && ToolButton1->isEnabled()) {
    ToolButton1Click();
  } else if (key == Qt::Key_Minus && keypad && ToolButton2->isEnabled()) {
    ToolButton2Click();
  } else if (key == Qt::Key_F5 && ToolButton4->isEnabled()) {
    ToolButton4Click();
  }
}

void TQBVForm::StringGridProcessListKeyPress(const std::string& typed) {
  const int found = vivuve::TypeAheadRow(FProcList, SelectedGridRow(), typed);
  if (found == 0) return;
  SelectGridRow(found);
  StringGridProcessList->setFocus();
}

void TQBVForm::TrayIconMouseDown(Qt::MouseButton button) {
  if (button == Qt::RightButton) {
    PopupMenuTrayIcon->popup(QCursor::pos());
  } else if (button == Qt::LeftButton) {
    const int shownMs = FBalloonTimeout > 0 ? std::min(FBalloonTimeout, kBalloonShownAtMostMs)
                                            : kBalloonShownAtMostMs;
    TrayIcon->showMessage(FBalloonTitle, FBalloonHint, QSystemTrayIcon::Information, shownMs);
  }
}

void TQBVForm::TrayIconDblClick() {
  Toggle();
}

void TQBVForm::ShowHidemanagerwindow1Click() {
  Toggle();
}

void TQBVForm::StopWatching1Click() {
  // The timer runs while watching is on; FWatching alone says which.
  if (FWatching) {
    TimerCheckProc->stop();
    FTrayText = "process watching disabled !";
    SetTrayHint(QString());
    FBalloonTitle = windowTitle();
    FBalloonHint = FromBytes(FTrayText);
    FBalloonTimeout = kHintHidePauseMs;
    StatusPanels[0]->setText(QStringLiteral("DISABLED"));
    StatusPanels[1]->setText(QString());
    FWatching = false;
    StopWatching1->setText(QStringLiteral("Start watching"));
    StopStartTriggers();
    TellGuard();
  } else {
    FWatching = true;
    StopWatching1->setText(QStringLiteral("Stop watching"));
    TimerCheckProc->start();
    StartStartTriggers();
    TellGuard();
  }
}

void TQBVForm::Finishprogram1Click() {
  FCanClose = true;
  close();
}

void TQBVForm::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  vivuve::RunGuarded(this, [&] { FormCloseQuery(canClose); });
  if (!canClose) {
    event->ignore();
    return;
  }
  event->accept();
  QCoreApplication::quit();
}

void TQBVForm::FormCloseQuery(bool& canClose) {
  // Without a notification area a hidden window could never come back: closing it
  // ends the program.
  if (!FCanClose && FTrayAvailable) {
    canClose = false;
    Toggle();
  }
}

void TQBVForm::FormQueryEndSession() {
  FCanClose = true;
  QCoreApplication::exit(0);
}
