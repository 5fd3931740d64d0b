#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "BlacklistFile.h"
#include "ErrorReport.h"
#include "ExeVersion.h"
#include "FitText.h"
#include "NameRules.h"
#include "ProcessTableModel.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"
#include "WindowsVersion.h"

TQBVForm* QBVForm = nullptr;

// The icons are compiled into this static library: register them before first use.
static void InitVivuveResources() {
  Q_INIT_RESOURCE(vivuve);
}

namespace {

constexpr int kWatchIntervalMs = 1000;
constexpr int kLaidOutWatchIntervalMs = 2000;
constexpr int kHintPauseMs = 200;
constexpr int kHintHidePauseMs = 600000;
constexpr int kClientWidth = 342;
constexpr int kClientHeight = 369;
// The outer size as laid out; used for placement while the window manager has not yet
// told us the real frame.
constexpr int kOuterWidth = 350;
constexpr int kOuterHeight = 397;
// Width of the controls on the options page.
constexpr int kOptionsWidth = 328;

const char kAddProcessHint[] = "Adds selected process to BLACKLIST.";
const char kAddFileHint[] = "Adds executive file to BLACKLIST.";
const char kRefusal[] = " can not add to BLACKLIST.";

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

void ProcessGridView::keyPressEvent(QKeyEvent* event) {
  RunGuarded(this, [&] {
    if (onKeyDown) onKeyDown(event->key(), event->modifiers());
    const QByteArray typed = event->text().toLocal8Bit();
    if (onKeyPress && typed.size() == 1 && static_cast<unsigned char>(typed[0]) >= 0x20 &&
        typed[0] != 0x7F) {
      onKeyPress(typed[0]);
    }
  });
  QTableView::keyPressEvent(event);
}

void ProcessGridView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>& roles) {
  // Each cycle may report a long span of changed rows; most of them are out of view.
  const int firstInView = rowAt(0);
  int lastInView = rowAt(viewport()->height() - 1);
  if (lastInView < 0) lastInView = model()->rowCount() - 1;
  const int first = std::max(topLeft.row(), std::max(firstInView, 0));
  const int last = std::min(bottomRight.row(), lastInView);
  if (first > last) return;
  QTableView::dataChanged(model()->index(first, topLeft.column()),
                          model()->index(last, bottomRight.column()), roles);
}

QPoint BottomRightPlacement(const QRect& workArea, const QSize& outer) {
  return {workArea.x() + workArea.width() - outer.width(),
          workArea.y() + workArea.height() - outer.height()};
}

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
  InitVivuveResources();
  BuildLayout();
  ChooseExecutableFile = [this] { return DefaultChooseExecutableFile(); };
  RunGuarded(this, [&] { FormCreate(arguments); });
}

TQBVForm::~TQBVForm() {
  qApp->removeEventFilter(this);
  FormDestroy();
}

void TQBVForm::BuildLayout() {
  setWindowTitle(QStringLiteral("Dori.Brenvik"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowIcon(QIcon(QStringLiteral(":/icons/vivuve.svg")));
  resize(kClientWidth, kClientHeight);
  // Only the height may change, and not below the laid-out size.
  setMinimumSize(kClientWidth, kClientHeight);
  setMaximumWidth(kClientWidth);

  // Status bar: three panels of 80, 80 and 50 pixels; the last takes what is left.
  auto* status = new QStatusBar(this);
  status->setSizeGripEnabled(false);
  for (int i = 0; i < 3; ++i) {
    StatusPanels[i] = new QLabel(status);
    StatusPanels[i]->setFrameShape(QFrame::Panel);
    StatusPanels[i]->setFrameShadow(QFrame::Sunken);
    if (i < 2) {
      StatusPanels[i]->setFixedWidth(80);
      status->addWidget(StatusPanels[i]);
    } else {
      StatusPanels[i]->setMinimumWidth(50);
      status->addWidget(StatusPanels[i], 1);
    }
  }
  setStatusBar(status);

  // Pages.
  PageControl = new QTabWidget(this);
  PageControl->setFocusPolicy(Qt::NoFocus);
  // All three tabs stay in view, shortened where the font is wide.
  PageControl->setUsesScrollButtons(false);
  PageControl->setElideMode(Qt::ElideRight);
  TabSheet1 = new QWidget;
  TabSheet2 = new QWidget;
  TabSheet3 = new QWidget;
  PageControl->addTab(TabSheet1, QStringLiteral("Running Processes"));
  PageControl->addTab(TabSheet2, QStringLiteral("BLACKLIST Processes"));
  PageControl->addTab(TabSheet3, QStringLiteral("Options"));
  setCentralWidget(PageControl);

  ProcessModel = new ProcessTableModel(this);
  StringGridProcessList = new ProcessGridView(TabSheet1);
  StringGridProcessList->setModel(ProcessModel);
  StringGridProcessList->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGridProcessList->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGridProcessList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGridProcessList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StringGridProcessList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  StringGridProcessList->verticalHeader()->hide();
  StringGridProcessList->verticalHeader()->setDefaultSectionSize(18);
  StringGridProcessList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  StringGridProcessList->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  StringGridProcessList->horizontalHeader()->setHighlightSections(false);
  StringGridProcessList->setColumnWidth(0, 195);
  StringGridProcessList->setColumnWidth(1, 133);
  StringGridProcessList->setWordWrap(false);
  StringGridProcessList->setTabKeyNavigation(false);
  StringGridProcessList->onKeyDown = [this](int key, Qt::KeyboardModifiers modifiers) {
    StringGridProcessListKeyDown(key, modifiers);
  };
  StringGridProcessList->onKeyPress = [this](char typed) { StringGridProcessListKeyPress(typed); };
  auto* page1Layout = new QVBoxLayout(TabSheet1);
  page1Layout->setContentsMargins(0, 0, 0, 0);
  page1Layout->addWidget(StringGridProcessList);

  ListBoxBlackList = new QListWidget(TabSheet2);
  ListBoxBlackList->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBoxBlackList->setUniformItemSizes(true);
  auto* page2Layout = new QVBoxLayout(TabSheet2);
  page2Layout->setContentsMargins(0, 0, 0, 0);
  page2Layout->addWidget(ListBoxBlackList);

  // Options: shown as laid out; the group's settings are disabled and do nothing.
  ButtonAboutThis = new QPushButton(QStringLiteral("About this program"), TabSheet3);
  ButtonAboutThis->setGeometry(3, 3, 328, 25);
  GroupBox1 = new QGroupBox(QStringLiteral("Own settings : "), TabSheet3);
  GroupBox1->setGeometry(3, 34, 328, 167);
  const auto makeCheckBox = [this](const char* caption, int top, bool checked) {
    auto* box = new QCheckBox(QString::fromLatin1(caption), GroupBox1);
    box->setGeometry(3, top, 322, 17);
    box->setChecked(checked);
    box->setEnabled(false);
    box->setLayoutDirection(Qt::RightToLeft);
    return box;
  };
  CheckBox1 = makeCheckBox("Executes this program when windows starts", 24, false);
  CheckBox2 =
      makeCheckBox("Automatically save \"BLACKLIST.TXT\" to file if changed list", 47, true);
  CheckBox3 = makeCheckBox("Do check processes while following interval times", 70, true);
  ComboBoxIntervals = new QComboBox(GroupBox1);
  ComboBoxIntervals->setGeometry(184, 88, 137, 21);
  ComboBoxIntervals->addItems({"1 second", "2 seconds", "3 seconds", "5 seconds", "10 seconds",
                               "15 seconds", "30 seconds", "45 seconds", "1 minute"});
  ComboBoxIntervals->setCurrentIndex(0);
  ComboBoxIntervals->setEnabled(false);
  LabelWebLink1 = new QLabel(QStringLiteral(VIVUVE_WEB_LINK_1), TabSheet3);
  LabelWebLink1->setGeometry(3, 265, 300, 13);
  LabelWebLink2 = new QLabel(QStringLiteral(VIVUVE_WEB_LINK_2), TabSheet3);
  LabelWebLink2->setGeometry(3, 284, 300, 13);
  for (QLabel* link : {LabelWebLink1, LabelWebLink2}) {
    link->setCursor(Qt::PointingHandCursor);
    link->setTextInteractionFlags(Qt::NoTextInteraction);
  }
  setTabOrder(ButtonAboutThis, CheckBox1);

  // Toolbar: five pictures, no captions.
  ToolBarMenu = new QToolBar(QStringLiteral("ToolBar"), this);
  ToolBarMenu->setMovable(false);
  ToolBarMenu->setFloatable(false);
  ToolBarMenu->setIconSize(QSize(16, 16));
  ToolBarMenu->setToolButtonStyle(Qt::ToolButtonIconOnly);
  ToolBarMenu->setContextMenuPolicy(Qt::PreventContextMenu);
  const auto addButton = [this](const char* icon, const char* caption, const char* hint) {
    auto* action =
        ToolBarMenu->addAction(QIcon(QString::fromLatin1(icon)), QString::fromLatin1(caption));
    action->setToolTip(QString::fromLatin1(hint));
    return action;
  };
  ToolButton1 = addButton(":/icons/plus.svg", "TBInsertBlackList", "");
  ToolButton2 =
      addButton(":/icons/minus.svg", "TBdeleteBlackList", "Removes selected BLACKLIST item.");
  ToolButton3 =
      addButton(":/icons/info.svg", "ToolButton3", "Process information that have been selected.");
  ToolButton4 = addButton(":/icons/check.svg", "ToolButton4", "Updates process list now!");
  ToolButton5 = addButton(":/icons/question.svg", "ToolButton5", "About this program.");
  addToolBar(Qt::TopToolBarArea, ToolBarMenu);

  // Tray icon and its menu; the menu is opened by hand on a right press.
  TrayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/vivuve.svg")), this);
  PopupMenuTrayIcon = new QMenu(this);
  ProcBrenvikMENU1 = PopupMenuTrayIcon->addAction(QStringLiteral("Dori.Brenvik - MENU"));
  ProcBrenvikMENU1->setEnabled(false);
  PopupMenuTrayIcon->addSeparator();
  ShowHidemanagerwindow1 = PopupMenuTrayIcon->addAction(QStringLiteral("Show/Hide manager window"));
  StopWatching1 = PopupMenuTrayIcon->addAction(QStringLiteral("Stop Watching"));
  PopupMenuTrayIcon->addSeparator();
  Finishprogram1 = PopupMenuTrayIcon->addAction(QStringLiteral("Finish program"));

  TimerCheckProc = new QTimer(this);
  TimerCheckProc->setTimerType(Qt::PreciseTimer);  // one tick a second, not "about" one
  TimerCheckProc->setInterval(kLaidOutWatchIntervalMs);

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

  // Tab order: the pages, then the toolbar.
  StringGridProcessList->setFocus();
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

  // GetWindowsVersion codes 13 and 14 need no extra step here.
  (void)vivuve::GetWindowsVersion();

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

  TrayIcon->setToolTip(QGuiApplication::applicationDisplayName());
  TrayIcon->show();
  TimerCheckProc->start();
}

void TQBVForm::FitTextsToLayout() {
  // The three tabs share the window's width.
  QTabBar* tabs = PageControl->tabBar();
  ShrinkFontToFit(tabs, kClientWidth - 4, [&](const QFontMetrics& metrics) {
    int width = 0;
    for (int i = 0; i < PageControl->count(); ++i) {
      width += metrics.horizontalAdvance(PageControl->tabText(i)) + 24;
    }
    return width;
  });
  for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3}) {
    ShrinkFontToFit(box, box->width() - 24, [box](const QFontMetrics& metrics) {
      return metrics.horizontalAdvance(box->text());
    });
  }
  for (QLabel* link : {LabelWebLink1, LabelWebLink2}) {
    ShrinkFontToFit(link, kOptionsWidth, [link](const QFontMetrics& metrics) {
      return metrics.horizontalAdvance(link->text());
    });
  }
  PlaceWebLinks();
}

void TQBVForm::PlaceWebLinks() {
  // Laid out at 265 and 284 from the top of the page; on a desktop whose toolbar and
  // tabs take more room, they move up so that both stay in view.
  const int width = std::min(kOptionsWidth, TabSheet3->width() - 2 * LabelWebLink1->x());
  for (QLabel* link : {LabelWebLink1, LabelWebLink2}) {
    link->resize(width, QFontMetrics(link->font()).height());
  }
  const int bottom = TabSheet3->height() - 3;
  const int top2 = std::min(284, bottom - LabelWebLink2->height());
  const int top1 = std::min(265, top2 - LabelWebLink1->height() - 6);
  LabelWebLink1->move(LabelWebLink1->x(), std::max(top1, GroupBox1->geometry().bottom() + 4));
  LabelWebLink2->move(LabelWebLink2->x(), std::max(top2, LabelWebLink1->geometry().bottom() + 6));
}

void TQBVForm::FormDestroy() {
  if (TrayIcon != nullptr) TrayIcon->hide();
}

void TQBVForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The first showing counts as the first activation even where no window manager
  // activates the window.
  RunGuarded(this, [this] { FormActivate(); });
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

void TQBVForm::SelectGridRow(int row) {
  if (row < 1 || row > ProcessModel->rowCount()) return;
  StringGridProcessList->setCurrentIndex(ProcessModel->index(row - 1, 0));
}

void TQBVForm::TimerCheckProcTimer() {
  if (TimerCheckProc->interval() != kWatchIntervalMs) TimerCheckProc->setInterval(kWatchIntervalMs);

  FKillPass.Run(FBlacklist, FWatching, FProcList);
  if (FProcList.empty()) return;  // no snapshot has yielded a record yet
  const std::size_t n = FProcList.size();

  // Shrinking the model moves a selection below the new last row onto the last row.
  ProcessModel->Update(FProcList);
  if (SelectedGridRow() == 0 || SelectedGridRow() > static_cast<int>(n)) {
    SelectGridRow(SelectedGridRow() == 0 ? 1 : static_cast<int>(n));
  }

  const QString caption = windowTitle();
  FTrayText = vivuve::BuildTrayText(ToBytes(caption), n, FBlacklist.size());
  const QString trayText = FromBytes(FTrayText);
  SetTrayHint(trayText);
  FBalloonTitle = caption;
  FBalloonHint = trayText;

  const int t = SelectedGridRow();
  StatusPanels[0]->setText(QStringLiteral("WATCHING"));
  StatusPanels[1]->setText(QString::fromStdString(vivuve::StatusProcessCountText(n)));
  StatusPanels[2]->setText(QString::fromStdString(
      vivuve::StatusCurrentProcessText(FProcList[static_cast<std::size_t>(t - 1)].ProcessID)));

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
  if (entries) SetBlacklist(std::move(*entries));
}

void TQBVForm::SaveBlacklist() {
  SaveBlacklistFile(QString::fromLatin1(kBlacklistFileName), FBlacklist);
}

void TQBVForm::SetBlacklist(std::vector<std::string> entries) {
  FBlacklist = std::move(entries);
  ListBoxBlackList->setUpdatesEnabled(false);
  ListBoxBlackList->clear();
  QStringList rows;
  rows.reserve(static_cast<qsizetype>(FBlacklist.size()));
  for (const auto& entry : FBlacklist) rows.append(FromBytes(entry));
  ListBoxBlackList->addItems(rows);
  ListBoxBlackList->setUpdatesEnabled(true);
}

void TQBVForm::AppendToBlacklist(const std::string& name) {
  try {
    FBlacklist.push_back(name);
  } catch (const std::bad_alloc&) {
    throw HandlerError(QStringLiteral("Unable to insert a line"));
  }
  ListBoxBlackList->addItem(FromBytes(name));
}

void TQBVForm::ToolButton1Click() {
  switch (PageControl->currentIndex()) {
    case 0: {
      const int r = SelectedGridRow();
      // Before the first snapshot there is no process to add.
      if (r < 1 || static_cast<std::size_t>(r) > FProcList.size()) return;
      const std::string name = FProcList[static_cast<std::size_t>(r - 1)].ExeName;
      for (const auto& entry : FBlacklist) {
        if (vivuve::EqualFoldingAtoZ(name, entry)) return;  // already listed
      }
      if (!vivuve::IsKillableProcess(name)) {
        ShowWarning(FromBytes(name) + QString::fromLatin1(kRefusal));
        return;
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
      if (!vivuve::IsKillableProcess(name)) {
        ShowWarning(FromBytes(name) + QString::fromLatin1(kRefusal));
        return;
      }
      AppendToBlacklist(name);
      SaveBlacklist();
      break;
    }
    default:
      break;
  }
}

QString TQBVForm::DefaultChooseExecutableFile() {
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
  if (FBlacklist.empty()) return;
  const QModelIndexList selected = ListBoxBlackList->selectionModel()->selectedIndexes();
  const int i = selected.isEmpty() ? -1 : selected.constFirst().row();
  if (i >= 0 && static_cast<std::size_t>(i) < FBlacklist.size()) {
    FBlacklist.erase(FBlacklist.begin() + i);
    delete ListBoxBlackList->takeItem(i);
  }
  SaveBlacklist();
}

void TQBVForm::PlaceBesideMainWindow(QWidget* window) const {
  const QRect frame = frameGeometry();
  window->move(frame.x() + frame.width() - width(), frame.y() + frame.height() - height());
}

void TQBVForm::ToolButton3Click() {
  const int r = SelectedGridRow();
  // Before the first snapshot there is no process to show.
  if (r < 1 || static_cast<std::size_t>(r) > FProcList.size()) return;
  PlaceBesideMainWindow(FormProcessInfo);
  FormProcessInfo->Fill(FProcList[static_cast<std::size_t>(r - 1)]);
  FormProcessInfo->show();
  FormProcessInfo->raise();
  FormProcessInfo->activateWindow();
}

void TQBVForm::ToolButton5Click() {
  ButtonAboutThisClick();
}

void TQBVForm::ButtonAboutThisClick() {
  QMessageBox::information(this, QStringLiteral("About This:"), AboutText());
}

void TQBVForm::LabelWebLink1Click() {
  QDesktopServices::openUrl(QUrl(LabelWebLink1->text()));
}

void TQBVForm::LabelWebLink2Click() {
  QDesktopServices::openUrl(QUrl(LabelWebLink2->text()));
}

void TQBVForm::ShowWarning(const QString& text) {
  FormSmallWarnning->move(QCursor::pos());
  FormSmallWarnning->LabelInfo->setText(text);
  const bool wasVisible = FormSmallWarnning->isVisible();
  FormSmallWarnning->show();
  FormSmallWarnning->raise();
  if (wasVisible) FormSmallWarnning->FormActivate();  // a new warning fades from the start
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
      const int r = SelectedGridRow();
      if (r >= 1 && static_cast<std::size_t>(r) <= FProcList.size()) {
        FormMSGsender->SetTarget(FProcList[static_cast<std::size_t>(r - 1)]);
      } else {
        FormMSGsender->ClearTarget();
      }
      PlaceBesideMainWindow(FormMSGsender);
      FormMSGsender->show();
      FormMSGsender->raise();
      FormMSGsender->activateWindow();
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
  const int rowCount = ProcessModel->rowCount() + 1;  // with the header row
  const int t = SelectedGridRow();
  if (t < 1 || t >= rowCount - 1) return;
  const char wanted = vivuve::FoldAtoZ(typed);
  const auto matches = [&](int row) {
    const std::string& name = FProcList.size() >= static_cast<std::size_t>(row)
                                  ? FProcList[static_cast<std::size_t>(row - 1)].ExeName
                                  : std::string();
    return !name.empty() && vivuve::FoldAtoZ(name.front()) == wanted;
  };
  // From the row after the selection to the last, then from the first to the selection.
  int found = 0;
  for (int row = t + 1; row < rowCount && found == 0; ++row) {
    if (matches(row)) found = row;
  }
  for (int row = 1; row <= t && found == 0; ++row) {
    if (matches(row)) found = row;
  }
  if (found == 0) return;
  SelectGridRow(found);
  StringGridProcessList->setFocus();
}

void TQBVForm::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  RunGuarded(this, [&] {
    switch (reason) {
      case QSystemTrayIcon::Context:
        TrayIconMouseDown(Qt::RightButton);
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
  } else {
    FWatching = true;
    StopWatching1->setText(QStringLiteral("Stop watching"));
    TimerCheckProc->start();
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
