// How the main window shows itself and its secondary windows: from the tray, beside the
// main window, and the warning popup at the pointer.
#include <QCursor>
#include <QLabel>

#include "Unit1.h"
#include "Unit3.h"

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

void TQBVForm::PlaceBesideMainWindow(QWidget* window) const {
  const QRect frame = frameGeometry();
  window->move(frame.x() + frame.width() - width(), frame.y() + frame.height() - height());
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
