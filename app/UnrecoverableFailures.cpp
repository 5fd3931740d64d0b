// Ends the program on failures it cannot go on from: Qt's message handler sees a thread
// that could not be started and the fatal errors, the terminate handler every exception
// nothing caught.
#include "UnrecoverableFailures.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace vivuve {
namespace {

QtMessageHandler previousHandler = nullptr;

// What QThread::start reports when no thread could be made (POSIX threads, Win32).
// Nothing else tells: start() returns nothing, and the code that started the thread
// goes on to wait for it.
constexpr const char* kThreadStartFailures[] = {"QThread::start: Thread creation error",
                                                "QThread::start: Failed to create thread"};

[[noreturn]] void End(const char* reason, const char* detail = nullptr) {
  if (detail != nullptr) {
    std::fprintf(stderr, "vivuve: cannot go on: %s (%s); the program ends.\n", reason, detail);
  } else {
    std::fprintf(stderr, "vivuve: cannot go on: %s; the program ends.\n", reason);
  }
  std::fflush(stderr);
  // No destructors and no exit handlers: they would touch the state that failed, or
  // wait for the thread that never started. The system releases the single-instance
  // lock with the process.
  std::_Exit(kCannotGoOnExitStatus);
}

void HandleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (previousHandler != nullptr) previousHandler(type, context, message);
  if (type == QtFatalMsg) End("the error above");
  for (const char* failure : kThreadStartFailures) {
    if (message.startsWith(QLatin1String(failure))) {
      End("a thread could not be started (too little memory, or too many processes)");
    }
  }
}

void HandleTermination() {
  if (const std::exception_ptr error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
      End("out of memory");
    } catch (const std::exception& other) {
      End("an error nothing caught", other.what());
    } catch (...) {
    }
  }
  End("an error nothing caught");
}

}  // namespace

void EndOnUnrecoverableFailures() {
  previousHandler = qInstallMessageHandler(HandleMessage);
  std::set_terminate(HandleTermination);
}

}  // namespace vivuve
