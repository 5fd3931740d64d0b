// Program entry: one instance at a time, four windows created hidden, the message loop.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Autostart.h"
#include "DisplayPlatform.h"
#include "ErrorReport.h"
#include "ExeVersion.h"
#include "ShowRequestWatch.h"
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
const char kHelpText[] =
    "Usage: vivuve [/H | /HIDE]\n"
    "\n"
    "Keeps unwanted programs from running: from the notification area it ends, once a\n"
    "second, every process whose program name is on the blacklist (the file\n"
    "blacklist.lst in the current folder).\n"
    "\n"
    "  /H, /HIDE   start with the window hidden (the first argument only, in any letter\n"
    "              case); nothing is terminated until the window is first shown from\n"
    "              the tray, which loads the blacklist\n"
    "  --help      show this help and end\n"
    "  --version   show the version and end\n"
    "\n"
    "A second start brings the window of the running program to the front and ends.\n";

// --help or --version anywhere on the command line: answered without a display.
bool AnswersWithoutStarting(int argc, char** argv, int& exitCode) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kHelpText, stdout);
      exitCode = std::fflush(stdout) == 0 ? 0 : 1;
      return true;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("VivuVE " VIVUVE_VERSION_TEXT "\n", stdout);
      exitCode = std::fflush(stdout) == 0 ? 0 : 1;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  (void)kExeVersionFilled;
  if (int exitCode = 0; AnswersWithoutStarting(argc, argv, exitCode)) return exitCode;
  // A start-up that lacks a thread, memory or a display ends with a message instead of
  // waiting for ever with the lock held.
  vivuve::EndOnUnrecoverableFailures();
  if (vivuve::IsAnotherInstanceRunning("QBV32")) {
    // The first one runs on; it is asked to show its window, and nothing else is said.
    vivuve::AskRunningInstanceToShow("QBV32");
    return 0;
  }
  vivuve::AcquireSingleInstance("QBV32");
  // Later starts ask for the window here; made before the window, ended after it.
  vivuve::ShowRequests showRequests("QBV32");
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
  vivuve::WatchShowRequests(showRequests, &mainWindow, [&mainWindow] {
    vivuve::RunGuarded(&mainWindow, [&mainWindow] { mainWindow.ShowForAnotherStart(); });
  });

  QApplication::exec();
  return 0;
}
