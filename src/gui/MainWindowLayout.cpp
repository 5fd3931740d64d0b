// The main window's widgets as laid out: the controls, their places and sizes, and
// the fitting of their texts to a desktop font wider than the one they were drawn for.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "BlacklistListBox.h"
#include "ErrorReport.h"
#include "FitText.h"
#include "ProcessTableModel.h"
#include "Unit1.h"

// The icons are compiled into this static library: register them before first use.
static void InitVivuveResources() {
  Q_INIT_RESOURCE(vivuve);
}

namespace {

constexpr int kLaidOutWatchIntervalMs = 2000;
constexpr int kClientWidth = 342;
constexpr int kClientHeight = 369;
// Width of the controls on the options page.
constexpr int kOptionsWidth = 328;

}  // namespace

namespace vivuve {

QPoint BottomRightPlacement(const QRect& workArea, const QSize& outer) {
  return {workArea.x() + workArea.width() - outer.width(),
          workArea.y() + workArea.height() - outer.height()};
}

}  // namespace vivuve

void TQBVForm::BuildLayout() {
  InitVivuveResources();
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

  ProcessModel = new vivuve::ProcessTableModel(this);
  StringGridProcessList = new vivuve::ProcessGridView(TabSheet1);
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
  StringGridProcessList->onKeyPress = [this](const std::string& typed) {
    StringGridProcessListKeyPress(typed);
  };
  auto* page1Layout = new QVBoxLayout(TabSheet1);
  page1Layout->setContentsMargins(0, 0, 0, 0);
  page1Layout->addWidget(StringGridProcessList);

  ListBoxBlackList = new vivuve::BlacklistListBox(FBlacklist, TabSheet2);
  auto* page2Layout = new QVBoxLayout(TabSheet2);
  page2Layout->setContentsMargins(0, 0, 0, 0);
  page2Layout->addWidget(ListBoxBlackList);

  // Options: shown as laid out; of the group's settings only the first, starting with
  // the session, is enabled: the others are disabled and do nothing.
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
  CheckBox1->setEnabled(true);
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
  LabelGuard = new QLabel(
      QStringLiteral("A system guard refuses the programs on this list before they start."),
      TabSheet3);
  LabelGuard->setObjectName(QStringLiteral("LabelGuard"));
  LabelGuard->setGeometry(3, 206, 328, 30);
  LabelGuard->setWordWrap(true);
  LabelGuard->setVisible(false);
  for (QLabel* link : {LabelWebLink1, LabelWebLink2}) {
    link->setCursor(Qt::PointingHandCursor);
    link->setTextInteractionFlags(Qt::NoTextInteraction);
  }
  // The group first, then the About button.
  setTabOrder(CheckBox1, CheckBox2);
  setTabOrder(CheckBox2, CheckBox3);
  setTabOrder(CheckBox3, ComboBoxIntervals);
  setTabOrder(ComboBoxIntervals, ButtonAboutThis);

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

  // The watcher's own timer; the first tick comes after the interval laid out here.
  TimerCheckProc = &FWatcher->TickTimer();
  TimerCheckProc->setInterval(kLaidOutWatchIntervalMs);

  // Tab order: the pages, then the toolbar.
  StringGridProcessList->setFocus();
}

void TQBVForm::FitTextsToLayout() {
  // The three tabs share the window's width.
  QTabBar* tabs = PageControl->tabBar();
  vivuve::ShrinkFontToFit(tabs, kClientWidth - 4, [&](const QFontMetrics& metrics) {
    int width = 0;
    for (int i = 0; i < PageControl->count(); ++i) {
      width += metrics.horizontalAdvance(PageControl->tabText(i)) + 24;
    }
    return width;
  });
  for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3}) {
    vivuve::ShrinkFontToFit(box, box->width() - 24, [box](const QFontMetrics& metrics) {
      return metrics.horizontalAdvance(box->text());
    });
  }
  for (QLabel* link : {LabelWebLink1, LabelWebLink2}) {
    vivuve::ShrinkFontToFit(link, kOptionsWidth, [link](const QFontMetrics& metrics) {
      return metrics.horizontalAdvance(link->text());
    });
  }
  PlaceWebLinks();
}

void TQBVForm::PlaceWebLinks() {
  // Laid out at 265 and 284 from the top of the page; on a desktop whose toolbar and
  // tabs take more room, they move up so that both stay in view.
  // Each is as wide as laid out, or as its text where the font is wider, so that a click
  // beside the text opens nothing.
  const int room = std::min(kOptionsWidth, TabSheet3->width() - 2 * LabelWebLink1->x());
  const struct {
    QLabel* link;
    int laidOutWidth;
  } links[] = {{LabelWebLink1, 136}, {LabelWebLink2, 139}};
  for (const auto& l : links) {
    const QFontMetrics metrics(l.link->font());
    const int width = std::max(l.laidOutWidth, metrics.horizontalAdvance(l.link->text()));
    l.link->resize(std::min(room, width), std::max(13, metrics.height()));
  }
  const int bottom = TabSheet3->height() - 3;
  const int top2 = std::min(284, bottom - LabelWebLink2->height());
  const int top1 = std::min(265, top2 - LabelWebLink1->height() - 6);
  LabelWebLink1->move(LabelWebLink1->x(), std::max(top1, GroupBox1->geometry().bottom() + 4));
  LabelWebLink2->move(LabelWebLink2->x(), std::max(top2, LabelWebLink1->geometry().bottom() + 6));
}
