// The one place where an error escaping an event handler is caught and shown: the
// handler ends there, the program goes on. At most one error box is open at a time: a
// report that comes while one is open replaces its text instead of opening another.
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

// Shows `text` for an error that ended a handler: a modal message box over `parent`, or
// the text of the box already open.
void ReportHandlerError(QWidget* parent, const QString& text);

// Shows `text` for an error found by the program itself, not by a command of the user
// (a file that changed on disk): a box that does not hold up the program (no event loop
// of its own), or the text of the box already open.
void ReportBackgroundError(QWidget* parent, const QString& text);

// Whether an error box is open now.
bool ErrorBoxOpen();

// Replaces how errors are shown (both kinds); returns the previous reporter. For tests
// that check the texts without a box in the way.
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
