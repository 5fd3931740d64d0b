// The one place where an error escaping an event handler is caught and shown: the
// handler ends there, the program goes on.
#pragma once

#include <QString>
#include <functional>
#include <stdexcept>
#include <string>

class QWidget;

// An error a handler raises to end itself with a message for the user.

namespace vivuve {

class HandlerError : public std::runtime_error {
 public:
  explicit HandlerError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Shows `text` for an error that ended a handler (a message box over `parent`).
void ReportHandlerError(QWidget* parent, const QString& text);

// Replaces how errors are shown; returns the previous reporter. For tests that check
// the texts without a modal box in the way.
using ErrorReporter = std::function<void(QWidget*, const QString&)>;
ErrorReporter SetErrorReporter(ErrorReporter reporter);

// Runs `handler`, and shows any error that escapes it.
template <typename Handler>
void RunGuarded(QWidget* parent, Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ReportHandlerError(parent, QString::fromStdString(error.what()));
  }
}

}  // namespace vivuve
