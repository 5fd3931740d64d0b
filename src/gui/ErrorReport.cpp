// Showing the error that ended a handler, in a message box or through a test's reporter.
#include "ErrorReport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace vivuve {

namespace {

// The error box that is open, if one is.
QPointer<QMessageBox>& OpenBox() {
  static QPointer<QMessageBox> box;
  return box;
}

// Puts `text` into the open box; false when none is open.
bool ReplaceOpenText(const QString& text) {
  QMessageBox* box = OpenBox();
  if (box == nullptr) return false;
  box->setText(text);
  return true;
}

QMessageBox* NewBox(QWidget* parent, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, QApplication::applicationDisplayName(), text,
                              QMessageBox::Ok, parent);
  OpenBox() = box;
  return box;
}

void ShowErrorBox(QWidget* parent, const QString& text) {
  if (ReplaceOpenText(text)) return;
  QPointer<QMessageBox> box = NewBox(parent, text);
  box->exec();
  delete box.data();  // unless its parent went first
}

void ShowBackgroundBox(QWidget* parent, const QString& text) {
  if (ReplaceOpenText(text)) return;
  QMessageBox* box = NewBox(parent, text);
  box->setWindowModality(Qt::NonModal);
  // Closed: no longer the open box, and gone once control is back in the event loop.
  QObject::connect(box, &QDialog::finished, box, [box] {
    if (OpenBox() == box) OpenBox() = nullptr;
    box->deleteLater();
  });
  box->show();
}

struct Reporters {
  ErrorReporter handler = ShowErrorBox;
  ErrorReporter background = ShowBackgroundBox;
};

Reporters& Current() {
  static Reporters reporters;
  return reporters;
}

}  // namespace

void ReportHandlerError(QWidget* parent, const QString& text) {
  Current().handler(parent, text);
}

void ReportBackgroundError(QWidget* parent, const QString& text) {
  Current().background(parent, text);
}

bool ErrorBoxOpen() {
  return OpenBox() != nullptr;
}

ErrorReporter SetErrorReporter(ErrorReporter reporter) {
  Reporters& current = Current();
  ErrorReporter previous = std::move(current.handler);
  using Plain = void (*)(QWidget*, const QString&);
  const Plain* plain = reporter ? reporter.target<Plain>() : nullptr;
  const bool standard = !reporter || (plain != nullptr && *plain == ShowErrorBox);
  if (!standard) {
    current.handler = reporter;
    current.background = std::move(reporter);
  } else {
    current.handler = ShowErrorBox;
    current.background = ShowBackgroundBox;
  }
  return previous;
}

}  // namespace vivuve
