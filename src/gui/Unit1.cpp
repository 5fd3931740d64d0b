// The main window's events: one handler per control and event, and the state they share.
// The widgets themselves are laid out in MainWindowLayout.cpp.
#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>

#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>

#include "Autostart.h"
#include "BlacklistFile.h"
#include "BlacklistListBox.h"
#include "ErrorReport.h"
#include "ExeVersion.h"
#include "NameRules.h"
#include "ProcessTableModel.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"

TQBVForm* QBVForm = nullptr;

namespace {

constexpr int kWatchIntervalMs = 1000;
constexpr int kHintPauseMs = 200;
constexpr int kHintHidePauseMs = 600000;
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

QString AboutText() {
  const QStringList lines = {
      QStringLiteral("VivuVE - keeps unwanted programs from running"),
      QString(),
      QStringLiteral("Copyright (c) Dori.Brenvik (%1)").arg(QStringLiteral(VIVUVE_CONTACT)),
      QString(),
      QString(),
      QStringLiteral("Please visit following blogs for updating check :"),
      QString(),
      QStringLiteral("[KR] ") + QStringLiteral(VIVUVE_WEB_LINK_1) + QLatin1Char(' '),
      QStringLiteral("[EN] ") + QStringLiteral(VIVUVE_WEB_LINK_2),
  };
  return lines.join(QLatin1Char('\n'));
}

TQBVForm::TQBVForm(const std::vector<std::string>& arguments, QWidget* parent)
    : QMainWindow(parent) {
  BuildLayout();
  ConnectEvents();
  ChooseExecutableFile = [this] { return DefaultChooseExecutableFile(); };
  FStartTriggers = vivuve::CreateStartTriggers();
  FKillPass.onListedRunning = [this](const vivuve::TProcInfo& info) {
    FStartTriggers->NoteListedProcess(info.ProcessID);
  };
  RunGuarded(this, [&] { FormCreate(arguments); });
  // The secondary windows, created hidden after the main window, in the order of start-up.
  FProcessInfoWindow = std::make_unique<TFormProcessInfo>();
  FWarningWindow = std::make_unique<TFormSmallWarnning>();
  FMessageSenderWindow = std::make_unique<TFormMSGsender>();
  QBVForm = this;
  FormProcessInfo = FProcessInfoWindow.get();
  FormSmallWarnning = FWarningWindow.get();
  FormMSGsender = FMessageSenderWindow.get();
}

TQBVForm::~TQBVForm() {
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

void TQBVForm::ConnectEvents() {
  // Every handler runs guarded: an error it raises ends it and is shown.
  const auto guarded = [this](void (TQBVForm::*handler)()) {
    return [this, handler] { RunGuarded(this, [&] { (this->*handler)(); }); };
  };
  connect(ToolButton1, &QAction::triggered, this, guarded(&TQBVForm::ToolButton1Click));
  connect(ToolButton2, &QAction::triggered, this, guarded(&TQBVForm::ToolButton2Click));
  connect(ToolButton3, &QAction::triggered, this, guarded(&TQBVForm::ToolButton3Click));
  connect(ToolButton4, &QAction::triggered, this, guarded(&TQBVForm::ToolButton4Click));
  connect(ToolButton5, &QAction::triggered, this, guarded(&TQBVForm::ToolButton5Click));
  connect(ButtonAboutThis, &QPushButton::clicked, this, guarded(&TQBVForm::ButtonAboutThisClick));
  connect(CheckBox1, &QCheckBox::clicked, this, guarded(&TQBVForm::CheckBox1Click));
  connect(ShowHidemanagerwindow1, &QAction::triggered, this,
          guarded(&TQBVForm::ShowHidemanagerwindow1Click));
  connect(StopWatching1, &QAction::triggered, this, guarded(&TQBVForm::StopWatching1Click));
  connect(Finishprogram1, &QAction::triggered, this, guarded(&TQBVForm::Finishprogram1Click));
  connect(TimerCheckProc, &QTimer::timeout, this, guarded(&TQBVForm::TimerCheckProcTimer));
  connect(PageControl, &QTabWidget::currentChanged, this, [this] {
    if (!FPageChangeFromCode) RunGuarded(this, [this] { PageControlChange(); });
  });
  connect(TrayIcon, &QSystemTrayIcon::activated, this, &TQBVForm::OnTrayActivated);
  connect(qApp, &QGuiApplication::commitDataRequest, this, guarded(&TQBVForm::FormQueryEndSession));
  // The window sees key-downs before its controls, and the link labels' clicks.
  qApp->installEventFilter(this);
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
    move(BottomRightPlacement(screen->availableGeometry(), QSize(kOuterWidth, kOuterHeight)));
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
      ReportHandlerError(this, text);
    });
  }
}

void TQBVForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    RunGuarded(this, [this] { FormActivate(); });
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

int TQBVForm::SelectedGridRow() const {
  const QModelIndex current = StringGridProcessList->currentIndex();
  return current.isValid() ? current.row() + 1 : 0;
}

const vivuve::TProcInfo* TQBVForm::SelectedProcess() const {
  const int r = SelectedGridRow();
  // Before the first snapshot the grid shows no process.
  if (r < 1 || static_cast<std::size_t>(r) > FProcList.size()) return nullptr;
  return &FProcList[static_cast<std::size_t>(r - 1)];
}

void TQBVForm::SelectGridRow(int row) {
  if (row < 1 || row > ProcessModel->rowCount()) return;
  StringGridProcessList->setCurrentIndex(ProcessModel->index(row - 1, 0));
}

void TQBVForm::TimerCheckProcTimer() {
  if (TimerCheckProc->interval() != kWatchIntervalMs) TimerCheckProc->setInterval(kWatchIntervalMs);

  FKillPass.Run(FBlacklist.Entries(), FWatching, FProcList, &FProcStartTimes);
  if (FProcList.empty()) return;  // no snapshot has yielded a record yet
  const std::size_t n = FProcList.size();

  // Shrinking the model moves a selection below the new last row onto the last row.
  ProcessModel->Update(FProcList);
  if (SelectedGridRow() == 0 || SelectedGridRow() > static_cast<int>(n)) {
    SelectGridRow(SelectedGridRow() == 0 ? 1 : static_cast<int>(n));
  }

  const QString caption = windowTitle();
  FTrayText = vivuve::BuildTrayText(ToBytes(caption), n, FBlacklist.Count());
  const QString trayText = FromBytes(FTrayText);
  SetTrayHint(trayText);
  FBalloonTitle = caption;
  FBalloonHint = trayText;

  StatusPanels[0]->setText(QStringLiteral("WATCHING"));
  StatusPanels[1]->setText(QString::fromStdString(vivuve::StatusProcessCountText(n)));
  if (const vivuve::TProcInfo* current = SelectedProcess()) {
    StatusPanels[2]->setText(
        QString::fromStdString(vivuve::StatusCurrentProcessText(current->ProcessID)));
  }

  if (!FInitialShowDone && !isVisible()) {
    FInitialShowDone = true;
    ShowAndActivate();
  }
}

void TQBVForm::SetTrayHint(const QString& hint) {
  if (TrayIcon->toolTip() != hint) TrayIcon->setToolTip(hint);
}

void TQBVForm::ShowAndActivate() {
  show();
  raise();
  activateWindow();
}

void TQBVForm::Toggle() {
  if (isVisible()) {
    hide();
  } else {
    ShowAndActivate();
  }
}

void TQBVForm::LoadBlacklist() {
  auto entries = LoadBlacklistFile(QString::fromLatin1(kBlacklistFileName));
  if (!entries) return;
  try {
    SetBlacklist(std::move(*entries));
  } catch (const std::bad_alloc&) {
    throw HandlerError(QString::fromLatin1(kUnableToInsertLine));
  }
}

void TQBVForm::SaveBlacklist() {
  SaveBlacklistFile(QString::fromLatin1(kBlacklistFileName), FBlacklist.Entries());
}

void TQBVForm::SetBlacklist(std::vector<std::string> entries) {
  ListBoxBlackList->setUpdatesEnabled(false);
  ListBoxBlackList->Model().Assign(std::move(entries));
  ListBoxBlackList->setUpdatesEnabled(true);
  FStartTriggers->SetNames(FBlacklist.Entries());
}

void TQBVForm::AppendToBlacklist(const std::string& name) {
  try {
    ListBoxBlackList->Model().Append(name);
  } catch (const std::bad_alloc&) {
    throw HandlerError(QStringLiteral("Unable to insert a line"));
  }
  FStartTriggers->SetNames(FBlacklist.Entries());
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

QString TQBVForm::DefaultChooseExecutableFile() {
  // However the dialog ends, the keyboard comes back to this window and the control that
  // had it: without a window manager nobody else hands it back, and the next key would
  // go nowhere.
  const auto giveKeyboardBack = qScopeGuard([this, focused = QPointer<QWidget>(focusWidget())] {
    if (!isVisible()) return;
    activateWindow();
    if (focused != nullptr) focused->setFocus(Qt::OtherFocusReason);
  });
  QFileDialog dialog(this, QStringLiteral("Select executive file for add BLACKLIST"));
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  // Linux programs rarely end in .exe: all files are the second choice.
  // Name filters here match in any letter case.
  dialog.setNameFilters(
      {QStringLiteral("Executive file (*.EXE *.COM)"), QStringLiteral("All files (*)")});
  if (!FLastChosenFile.isEmpty()) dialog.selectFile(FLastChosenFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  FLastChosenFile = dialog.selectedFiles().constFirst();
  return FLastChosenFile;
}

void TQBVForm::ToolButton2Click() {
  if (FBlacklist.Count() == 0) return;  // the file is not touched
  // With no entry selected nothing is removed; afterwards none is selected, so a second
  // press removes nothing either.
  ListBoxBlackList->RemoveSelected();
  FStartTriggers->SetNames(FBlacklist.Entries());
  SaveBlacklist();
}

void TQBVForm::PlaceBesideMainWindow(QWidget* window) const {
  const QRect frame = frameGeometry();
  window->move(frame.x() + frame.width() - width(), frame.y() + frame.height() - height());
}

void TQBVForm::ToolButton3Click() {
  const vivuve::TProcInfo* selected = SelectedProcess();
  if (selected == nullptr) return;
  PlaceBesideMainWindow(FProcessInfoWindow.get());
  FProcessInfoWindow->Fill(*selected);
  FProcessInfoWindow->show();
  FProcessInfoWindow->raise();
  FProcessInfoWindow->activateWindow();
}

void TQBVForm::ToolButton5Click() {
  ButtonAboutThisClick();
}

void TQBVForm::ButtonAboutThisClick() {
  QMessageBox::information(this, QStringLiteral("About This:"), AboutText());
}

namespace {

// The entry that starts this program, in the folder it runs in now (where its
// blacklist.lst is), with the session. It carries no /H: a hidden start would watch
// nothing until the window is first shown.
vivuve::AutostartProgram ThisProgramsAutostart() {
  vivuve::AutostartProgram autostart;
  autostart.appId = VIVUVE_APP_ID;
  autostart.displayName = "VivuVE";
  autostart.comment = "Keeps unwanted programs from running";
  autostart.executable =
      std::filesystem::path(QCoreApplication::applicationFilePath().toStdU16String());
  autostart.workingFolder = std::filesystem::path(QDir::currentPath().toStdU16String());
  return autostart;
}

}  // namespace

void TQBVForm::ShowAutostartState() {
  CheckBox1->setChecked(vivuve::AutostartEnabled(ThisProgramsAutostart()));
}

void TQBVForm::CheckBox1Click() {
  const bool wanted = CheckBox1->isChecked();  // the box has already changed
  const vivuve::AutostartProgram autostart = ThisProgramsAutostart();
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

void TQBVForm::ShowWarning(const QString& text) {
  FWarningWindow->move(QCursor::pos());
  FWarningWindow->LabelInfo->setText(text);
  const bool wasVisible = FWarningWindow->isVisible();
  FWarningWindow->show();
  FWarningWindow->raise();
  if (wasVisible) FWarningWindow->FormActivate();  // a new warning fades from the start
}

bool TQBVForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    // Key preview: only the first delivery, to the focused control of this window.
    // The first delivery goes to the window's focused control, or to the window itself
    // when no control has the focus; later deliveries climb to the parents.
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* focused = focusWidget();
    if (widget != nullptr && widget->window() == this &&
        (widget == focused || (focused == nullptr && widget == this))) {
      auto* key = static_cast<QKeyEvent*>(event);
      RunGuarded(this, [&] { FormKeyDown(key->key(), key->modifiers()); });
    }
  } else if (event->type() == QEvent::Resize && watched == TabSheet3) {
    PlaceWebLinks();
  } else if (event->type() == QEvent::MouseButtonRelease &&
             (watched == LabelWebLink1 || watched == LabelWebLink2)) {
    // A click: the left button, let go over the link it was pressed on.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton ||
        !static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint())) {
      return QMainWindow::eventFilter(watched, event);
    }
    RunGuarded(this, [&] {
      if (watched == LabelWebLink1) {
        LabelWebLink1Click();
      } else {
        LabelWebLink2Click();
      }
    });
  }
  return QMainWindow::eventFilter(watched, event);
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
        const auto index = static_cast<std::size_t>(selected - FProcList.data());
        FMessageSenderWindow->SetTarget(
            *selected, index < FProcStartTimes.size() ? FProcStartTimes[index] : 0);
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

void TQBVForm::StringGridProcessListKeyPress(char typed) {
  const int found = vivuve::TypeAheadRow(FProcList, SelectedGridRow(), typed);
  if (found == 0) return;
  SelectGridRow(found);
  StringGridProcessList->setFocus();
}

void TQBVForm::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  RunGuarded(this, [&] {
    switch (reason) {
      case QSystemTrayIcon::Context:
        // An XEmbed tray has opened the attached menu at the press already; a
        // StatusNotifierItem host asking for it (ContextMenu) has not.
        if (!PopupMenuTrayIcon->isVisible()) TrayIconMouseDown(Qt::RightButton);
        break;
      case QSystemTrayIcon::Trigger:
        TrayIconMouseDown(Qt::LeftButton);
        break;
      case QSystemTrayIcon::MiddleClick:
        TrayIconMouseDown(Qt::MiddleButton);
        break;
      case QSystemTrayIcon::DoubleClick:
        TrayIconDblClick();
        break;
      default:
        break;
    }
  });
}

void TQBVForm::TrayIconMouseDown(Qt::MouseButton button) {
  if (button == Qt::RightButton) {
    PopupMenuTrayIcon->popup(QCursor::pos());
  } else if (button == Qt::LeftButton) {
    TrayIcon->showMessage(FBalloonTitle, FBalloonHint, QSystemTrayIcon::Information,
                          FBalloonTimeout);
  }
}

void TQBVForm::TrayIconDblClick() {
  Toggle();
}

void TQBVForm::ShowHidemanagerwindow1Click() {
  Toggle();
}

void TQBVForm::StopWatching1Click() {
  if (TimerCheckProc->isActive()) {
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
  } else {
    FWatching = true;
    StopWatching1->setText(QStringLiteral("Stop watching"));
    TimerCheckProc->start();
    StartStartTriggers();
  }
}

void TQBVForm::Finishprogram1Click() {
  FCanClose = true;
  close();
}

void TQBVForm::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  RunGuarded(this, [&] { FormCloseQuery(canClose); });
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
