// Showing the error that ended a handler, in a message box or through a test's reporter.
#include "ErrorReport.h"

#include <QApplication>
#include <QMessageBox>

namespace vivuve {

namespace {

void ShowErrorBox(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
}

ErrorReporter& CurrentReporter() {
  static ErrorReporter reporter = ShowErrorBox;
  return reporter;
}

}  // namespace

void ReportHandlerError(QWidget* parent, const QString& text) {
  CurrentReporter()(parent, text);
}

ErrorReporter SetErrorReporter(ErrorReporter reporter) {
  ErrorReporter previous = std::move(CurrentReporter());
  CurrentReporter() = reporter ? std::move(reporter) : ErrorReporter(ShowErrorBox);
  return previous;
}

}  // namespace vivuve
