// How Qt's signals and events reach the main window's handlers: the toolbar, menu, the
// watcher's reports and the tray icon, the key preview, and the clicks on the web links.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include "ErrorReport.h"
#include "Unit1.h"

void TQBVForm::ConnectEvents() {
  // Every handler runs guarded: an error it raises ends it and is shown.
  const auto guarded = [this](void (TQBVForm::*handler)()) {
    return [this, handler] { vivuve::RunGuarded(this, [&] { (this->*handler)(); }); };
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
  // The watch timer is the watcher's: its ticks, and what else the watcher finds, are
  // shown as it reports them.
  connect(FWatcher.get(), &vivuve::ProcessWatcher::Ticked, this,
          guarded(&TQBVForm::ShowWatchCycle));
  connect(FWatcher.get(), &vivuve::ProcessWatcher::GuardHoldingChanged, LabelGuard,
          &QWidget::setVisible);
  connect(FWatcher.get(), &vivuve::ProcessWatcher::GuardRefused, this,
          [this](const QString& name, const QString& source) {
            vivuve::RunGuarded(this, [&] { GuardRefusedStart(name, source); });
          });
  connect(FWatcher.get(), &vivuve::ProcessWatcher::TerminationRecorded, this,
          &TQBVForm::ShowTerminationFailure);
  connect(PageControl, &QTabWidget::currentChanged, this, [this] {
    if (!FPageChangeFromCode) vivuve::RunGuarded(this, [this] { PageControlChange(); });
  });
  connect(TrayIcon, &QSystemTrayIcon::activated, this, &TQBVForm::OnTrayActivated);
  // The hint of a failed termination goes with its message.
  connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
    if (message.isEmpty()) statusBar()->setToolTip(QString());
  });
  connect(qApp, &QGuiApplication::commitDataRequest, this, guarded(&TQBVForm::FormQueryEndSession));
  // The window sees key-downs before its controls, and the link labels' clicks.
  qApp->installEventFilter(this);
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
      vivuve::RunGuarded(this, [&] { FormKeyDown(key->key(), key->modifiers()); });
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
    vivuve::RunGuarded(this, [&] {
      if (watched == LabelWebLink1) {
        LabelWebLink1Click();
      } else {
        LabelWebLink2Click();
      }
    });
  }
  return QMainWindow::eventFilter(watched, event);
}

void TQBVForm::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  vivuve::RunGuarded(this, [&] {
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
