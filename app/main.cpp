// Program entry: one instance at a time, four windows created hidden, the message loop.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "Autostart.h"
#include "DisplayPlatform.h"
#include "ExeVersion.h"
#include "SingleInstance.h"
#include "StartupLimits.h"
#include "Unit1.h"
#include "UnrecoverableFailures.h"

namespace {
// Filled before anything else, in every started instance.
const bool kExeVersionFilled = [] {
  vivuve::ExeVersion = vivuve::GetExeVersion(vivuve::OwnExecutablePath());
  return true;
}();
}  // namespace

int main(int argc, char** argv) {
  (void)kExeVersionFilled;
  // A start-up that lacks a thread, memory or a display ends with a message instead of
  // waiting for ever with the lock held.
  vivuve::EndOnUnrecoverableFailures();
  if (vivuve::IsAnotherInstanceRunning("QBV32")) return 0;  // silently: the first one runs on
  vivuve::AcquireSingleInstance("QBV32");
  // Too few open files hang the display connection halfway through the first window.
  if (const std::string why = vivuve::EnsureOpenFileRoom(vivuve::kOpenFilesNeededAtStart);
      !why.empty()) {
    std::fprintf(stderr, "vivuve: cannot go on: %s; the program ends.\n", why.c_str());
    return vivuve::kCannotGoOnExitStatus;
  }

  // Root run with another user's HOME or XDG_CONFIG_HOME (sudo -E) reads root's own
  // settings, not that user's (Qt's logging rules among them).
  vivuve::TakeOwnSettingsWhenRunAsSuperuser();
  // The command line as the user gave it: QApplication takes its own options
  // (-reverse, -style X, ...) out of argv.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // In a Wayland session the program runs on XWayland where it can: a Wayland client
  // cannot place its own windows, read the pointer or reach other programs' windows.
  const std::string platform = vivuve::PreferredDisplayPlatform(vivuve::CurrentSessionDisplays());
  if (!platform.empty()) qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
  QApplication app(argc, argv);
  // Read by now; programs started from here (the browser) keep the session's own choice.
  if (!platform.empty()) qunsetenv("QT_QPA_PLATFORM");
  // The application's title. No display name is set: Qt would append it to every
  // window title.
  QApplication::setApplicationName(QStringLiteral("VivuVE"));
  QApplication::setApplicationVersion(QStringLiteral(VIVUVE_VERSION_TEXT));
  QApplication::setDesktopFileName(QStringLiteral(VIVUVE_APP_ID));
  // A tray program: hiding the last window does not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  // The main window creates the other three and sets the program-wide references.
  TQBVForm mainWindow(arguments);

  QApplication::exec();
  return 0;
}
