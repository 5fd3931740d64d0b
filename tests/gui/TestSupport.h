// What the window tests share: the program's four windows wired as the program entry
// wires them, real child processes to blacklist, and the captured error reports.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "BlacklistListBox.h"
#include "ChildProcess.h"
#include "ErrorReport.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"

extern char** environ;

// The four windows as the main window makes them, in the program-wide references. The
// watch timer is stopped: the tests run the cycles themselves.
struct ProgramWindows {
  explicit ProgramWindows(const std::vector<std::string>& arguments = {})
      : form(arguments),
        processInfo(form.ProcessInfoWindow()),
        popup(form.WarningWindow()),
        messageSender(form.MessageSenderWindow()) {
    form.TimerCheckProc->stop();
  }
  ProgramWindows(const ProgramWindows&) = delete;
  ProgramWindows& operator=(const ProgramWindows&) = delete;

  // Grid row (from 1) of the process `pid` in the last snapshot; 0 when it is not there.
  int RowOf(pid_t pid) const {
    const auto& list = form.ProcList();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].ProcessID == static_cast<std::uint32_t>(pid)) return static_cast<int>(i) + 1;
    }
    return 0;
  }

  std::vector<std::string> ListBoxRows() const {
    std::vector<std::string> rows;
    for (int i = 0; i < form.ListBoxBlackList->count(); ++i) {
      rows.push_back(form.ListBoxBlackList->text(i).toStdString());
    }
    return rows;
  }

  QString Warning() const { return popup.isVisible() ? popup.LabelInfo->text() : QString(); }

  TQBVForm form;
  TFormProcessInfo& processInfo;
  TFormSmallWarnning& popup;
  TFormMSGsender& messageSender;
};

// A copy of sleep running under `exe`'s file name; killed and reaped when done with.
class SleepingChild {
 public:
  explicit SleepingChild(const std::filesystem::path& exe)
      : process_(vivuve::testing::ChildProcess::Spawn(exe, {exe.string(), "600"})),
        pid_(process_.pid()) {
    const std::string name = exe.filename().string();
    // posix_spawn returns before the new name is visible in /proc.
    for (int i = 0; i < 1000 && pid_ > 0; ++i) {
      // The whole file but its last line feed: a name may hold line feeds of its own.
      std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
      std::string line(std::istreambuf_iterator<char>(comm), {});
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line == name.substr(0, 15)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  pid_t pid() const { return pid_; }

  bool Running() { return process_.Running(); }

  // Waits (generously) for the child to end; true once it has.
  bool Ends() {
    return process_.Ended(std::chrono::seconds(10)).has_value() || !process_.started();
  }

 private:
  vivuve::testing::ChildProcess process_;
  pid_t pid_;
};

// Runs the event loop until `done` holds; false when `limit` passed first (only a broken
// build gets there).
template <typename Done>
bool PumpEventsUntil(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A copy of /bin/sleep named `name` in `folder`.
inline std::filesystem::path SleepCopy(const std::filesystem::path& folder,
                                       const std::string& name) {
  const auto path = folder / name;
  if (!std::filesystem::exists(path)) std::filesystem::copy_file("/bin/sleep", path);
  return path;
}

// Errors that end a handler, captured instead of shown in a modal box.
class CapturedErrors {
 public:
  CapturedErrors()
      : previous_(vivuve::SetErrorReporter(
            [this](QWidget*, const QString& text) { texts.push_back(text); })) {}
  ~CapturedErrors() { vivuve::SetErrorReporter(std::move(previous_)); }
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;

  QStringList texts;

 private:
  vivuve::ErrorReporter previous_;
};
