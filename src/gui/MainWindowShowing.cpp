// How the main window shows itself and its secondary windows: from the tray or for a
// later start, beside the main window within the screen, the warning popup at the
// pointer, failed terminations in the status bar, and the guard's refusals.
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <algorithm>

#include "LogQuoting.h"
#include "TerminationLog.h"
#include "Unit1.h"
#include "Unit3.h"

namespace {

// How long the status bar tells of a process that could not be terminated.
constexpr int kTerminationFailureShownMs = 15000;

}  // namespace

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

void TQBVForm::ShowForAnotherStart() {
  ShowAndActivate();
}

void TQBVForm::PlaceBesideMainWindow(QWidget* window) const {
  const QRect frame = frameGeometry();
  QPoint place(frame.x() + frame.width() - width(), frame.y() + frame.height() - height());
  // Within the work area: beside a main window in the screen's corner, a window wider or
  // taller than it would reach past the edge.
  if (const QScreen* shownOn = screen()) {
    const QRect area = shownOn->availableGeometry();
    // Its frame as the window manager drew it, or, before it was ever shown, one like
    // the main window's.
    const QRect own = window->frameGeometry();
    const QSize outer =
        own.size() != window->size() ? own.size() : window->size() + (frame.size() - size());
    place.setX(std::max(area.left(), std::min(place.x(), area.x() + area.width() - outer.width())));
    place.setY(
        std::max(area.top(), std::min(place.y(), area.y() + area.height() - outer.height())));
  }
  window->move(place);
}

void TQBVForm::ShowTerminationFailure(const vivuve::TerminationRecord& record) {
  if (record.kind == vivuve::TerminationRecordKind::Termination && record.succeeded) return;
  // Short enough for the status bar; the whole record, as the log has it, in its hint.
  statusBar()->showMessage(QStringLiteral("Could not terminate %1 (PID %2)")
                               .arg(QString::fromLocal8Bit(vivuve::QuotedForLog(record.name)))
                               .arg(record.pid),
                           kTerminationFailureShownMs);
  statusBar()->setToolTip(QString::fromLocal8Bit(vivuve::MessageText(record)));
}

void TQBVForm::ShowWarning(const QString& text) {
  FWarningWindow->move(QCursor::pos());
  FWarningWindow->LabelInfo->setText(text);
  // Not shown (the popup has no title bar), but named for window lists and screen readers.
  FWarningWindow->setWindowTitle(text);
  const bool wasVisible = FWarningWindow->isVisible();
  FWarningWindow->show();
  FWarningWindow->raise();
  if (wasVisible) FWarningWindow->FormActivate();  // a new warning fades from the start
}

void TQBVForm::GuardRefusedStart(const QString& name, const QString& source) {
  const std::string nameBytes = name.toStdString();
  if (!FGuardNoticeLimit.Admit(nameBytes, vivuve::RefusalNoticeLimit::Clock::now())) return;
  const QString text =
      QString::fromStdString(vivuve::GuardRefusalNotice(nameBytes, source.toStdString()));
  ShowWarning(text);
  if (TrayIcon->isVisible() && QSystemTrayIcon::supportsMessages()) {
    TrayIcon->showMessage(QGuiApplication::applicationDisplayName(), text,
                          QSystemTrayIcon::Information);
  }
}
