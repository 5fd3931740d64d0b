// The main window: process grid, blacklist, options, toolbar, status bar, tray icon,
// and the watch cycle that terminates blacklisted processes every second.
#pragma once

#include <QMainWindow>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTableView>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Blacklist.h"
#include "GuardClient.h"
#include "GuardRefusalNotices.h"
#include "StartTriggers.h"
#include "UnitProcesscontrol.h"
#include "WatchCycle.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolBar;
class TFormMSGsender;
class TFormProcessInfo;
class TFormSmallWarnning;
namespace vivuve {
struct TerminationRecord;
class BlacklistFileSync;
class BlacklistListBox;
class ProcessTableModel;

// The process grid. Reports its key-downs and typed characters to the window before
// handling them as usual; the window does its own type-ahead, so the view's is off.
class ProcessGridView : public QTableView {
  Q_OBJECT

 public:
  using QTableView::QTableView;

  std::function<void(int key, Qt::KeyboardModifiers modifiers)> onKeyDown;
  // The typed character as bytes (several for a letter outside ASCII).
  std::function<void(const std::string& typed)> onKeyPress;

  void keyboardSearch(const QString&) override {}

 protected slots:
  // Repaints only the changed rows that are in view.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// Where a window of outer size `outer` sits in the bottom-right corner of `workArea`.
QPoint BottomRightPlacement(const QRect& workArea, const QSize& outer);

}  // namespace vivuve

class TQBVForm : public QMainWindow {
  Q_OBJECT

 public:
  // `arguments`: the command line after the program name, as bytes.
  explicit TQBVForm(const std::vector<std::string>& arguments, QWidget* parent = nullptr);
  ~TQBVForm() override;

  // Handlers, named after the control and the event.
  void FormCreate(const std::vector<std::string>& arguments);
  void FormDestroy();
  void FormActivate();
  void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
  void FormCloseQuery(bool& canClose);
  void FormQueryEndSession();
  void PageControlChange();
  void StringGridProcessListKeyDown(int key, Qt::KeyboardModifiers modifiers);
  void StringGridProcessListKeyPress(const std::string& typed);
  void ToolButton1Click();
  void ToolButton2Click();
  void ToolButton3Click();
  void ToolButton4Click();
  void ToolButton5Click();
  void TimerCheckProcTimer();
  void TrayIconMouseDown(Qt::MouseButton button);
  void TrayIconDblClick();
  void ShowHidemanagerwindow1Click();
  void StopWatching1Click();
  void Finishprogram1Click();
  void ButtonAboutThisClick();
  void CheckBox1Click();
  void LabelWebLink1Click();
  void LabelWebLink2Click();

  void LoadBlacklist();
  void SaveBlacklist();
  void ShowWarning(const QString& text);
  // A later start of the program asks for the window: shown as from the tray, or brought
  // to the front.
  void ShowForAnotherStart();
  // Sets the start-with-the-session box from the autostart entry as it is now.
  void ShowAutostartState();

  // The blacklist, in order; the list box shows it.
  const std::vector<std::string>& Blacklist() const { return FBlacklist.Entries(); }
  const vivuve::TProcInfoList& ProcList() const { return FProcList; }
  const std::string& TrayText() const { return FTrayText; }
  bool Watching() const { return FWatching; }
  bool InitialShowDone() const { return FInitialShowDone; }
  // The grid row of the selection (1 for the first process), 0 when nothing is selected.
  int SelectedGridRow() const;
  void SelectGridRow(int row);
  // No row selected: the user's process has ended.
  void ClearGridSelection();
  // The snapshot record of the grid's selected row; nullptr before the first snapshot.
  const vivuve::TProcInfo* SelectedProcess() const;
  // The secondary windows, created with the main window and kept as long as it lives.
  TFormProcessInfo& ProcessInfoWindow() const { return *FProcessInfoWindow; }
  TFormSmallWarnning& WarningWindow() const { return *FWarningWindow; }
  TFormMSGsender& MessageSenderWindow() const { return *FMessageSenderWindow; }
  // The tray's balloon as it would be shown now.
  const QString& BalloonTitle() const { return FBalloonTitle; }
  const QString& BalloonHint() const { return FBalloonHint; }
  int BalloonTimeout() const { return FBalloonTimeout; }
  // The start triggers, for tests and measurements.
  vivuve::StartTriggers& Triggers() const { return *FStartTriggers; }
  // The hand-over of the list to the system guard, for tests.
  const vivuve::GuardClient& Guard() const { return *FGuardClient; }
  // Asks the user for a file to add; replaceable so tests can answer for the user.
  std::function<QString()> ChooseExecutableFile;

  // Controls.
  QToolBar* ToolBarMenu = nullptr;
  QAction* ToolButton1 = nullptr;
  QAction* ToolButton2 = nullptr;
  QAction* ToolButton3 = nullptr;
  QAction* ToolButton4 = nullptr;
  QAction* ToolButton5 = nullptr;
  QLabel* StatusPanels[3] = {};
  QTabWidget* PageControl = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* TabSheet2 = nullptr;
  QWidget* TabSheet3 = nullptr;
  vivuve::ProcessGridView* StringGridProcessList = nullptr;
  vivuve::ProcessTableModel* ProcessModel = nullptr;
  vivuve::BlacklistListBox* ListBoxBlackList = nullptr;
  QPushButton* ButtonAboutThis = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QCheckBox* CheckBox2 = nullptr;
  QCheckBox* CheckBox3 = nullptr;
  QComboBox* ComboBoxIntervals = nullptr;
  QLabel* LabelWebLink1 = nullptr;
  QLabel* LabelWebLink2 = nullptr;
  QLabel* LabelGuard = nullptr;  // shown while a system guard holds the list
  QSystemTrayIcon* TrayIcon = nullptr;
  QMenu* PopupMenuTrayIcon = nullptr;
  QAction* ProcBrenvikMENU1 = nullptr;
  QAction* ShowHidemanagerwindow1 = nullptr;
  QAction* StopWatching1 = nullptr;
  QAction* Finishprogram1 = nullptr;
  QTimer* TimerCheckProc = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The widgets, in MainWindowLayout.cpp.
  void BuildLayout();
  void FitTextsToLayout();
  void PlaceWebLinks();
  // Signals and events to handlers, in MainWindowWiring.cpp.
  void ConnectEvents();
  void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
  // Showing windows, in MainWindowShowing.cpp.
  void Toggle();
  void ShowAndActivate();
  void PlaceBesideMainWindow(QWidget* window) const;
  // A process that could not be terminated, told in the status bar.
  void ShowTerminationFailure(const vivuve::TerminationRecord& record);
  // The blacklist and its list box, in MainWindowBlacklist.cpp.
  void SetBlacklist(std::vector<std::string> entries);
  void AppendToBlacklist(const std::string& name);
  vivuve::BlacklistFileSync& BlacklistFile();
  QString DefaultChooseExecutableFile();
  void SelectPageFromCode(int index);
  void SetTrayHint(const QString& hint);
  // The process grid, in MainWindowProcessGrid.cpp. The selection follows the process
  // the user selected, by PID and start time, not the row it was on.
  struct GridSelection {
    std::uint32_t processId = 0;
    std::uint64_t startTime = 0;
  };
  std::optional<GridSelection> SelectedIdentity() const;
  // The start time the snapshot recorded for the selected process; 0 when none.
  std::uint64_t SelectedStartTime() const;
  void ShowProcessList(const std::optional<GridSelection>& selected, bool firstFill);

  // Start triggers: a blacklisted program is ended as it starts, between the ticks.
  void StartStartTriggers();
  void StopStartTriggers();
  // The system guard holds this user's list, or no longer does (Unit1StartTriggers.cpp).
  void GuardHoldsChanged(bool holds);
  // The guard refused one of this user's starts: the popup says so, and a desktop
  // notification where the tray can send one; once a name in a while.
  void GuardRefusedStart(const QString& name, const QString& source);
  // What the guard should hold: the list while watching, nothing otherwise.
  void TellGuard();
  void StartTriggersActivated();
  void PassForStartedProgram(const std::string& name, std::uint64_t generation,
                             std::size_t attempt);

  bool FFirstActivate = true;
  bool FCanClose = false;
  vivuve::TProcInfoList FProcList;
  vivuve::ProcessStartTimes FProcStartTimes;  // of FProcList's records, in the same order
  bool FWatching = true;
  bool FInitialShowDone = false;
  std::string FTrayText;

  vivuve::Blacklist FBlacklist;                         // shown by ListBoxBlackList
  vivuve::ListedNames FListedNames;                     // of FBlacklist, as it last changed
  vivuve::BlacklistFileSync* FBlacklistFile = nullptr;  // made at first use, a child
  vivuve::KillPass FKillPass;
  vivuve::GuardClient* FGuardClient = nullptr;  // a child
  vivuve::GuardNoticeLimit FGuardNoticeLimit;
  QString FBalloonTitle;
  QString FBalloonHint;
  int FBalloonTimeout = 6000000;
  QString FLastChosenFile;
  bool FTrayAvailable = true;
  bool FPageChangeFromCode = false;
  std::unique_ptr<TFormProcessInfo> FProcessInfoWindow;
  std::unique_ptr<TFormSmallWarnning> FWarningWindow;
  std::unique_ptr<TFormMSGsender> FMessageSenderWindow;

  std::unique_ptr<vivuve::StartTriggers> FStartTriggers;
  std::unique_ptr<QSocketNotifier> FStartNotifier;  // destroyed before the triggers close
  // The retries running for a name that has just started, by the generation that owns them.
  std::unordered_map<std::string, std::uint64_t> FStartedPasses;
  std::uint64_t FStartedGeneration = 0;
  std::vector<std::string> FStartedNames;
  vivuve::KillPass FStartedKillPass;  // the passes the triggers run
};

// The program-wide window references: the main window sets them to itself and to its
// secondary windows, and clears them when it ends.
extern TQBVForm* QBVForm;
