// The message sender against PID reuse, in a PID namespace of its own (the test runs as
// its first process, under `unshare`), where the next PID can be chosen: a process that
// took the PID of the listed one since the snapshot is never sent anything.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace {

pid_t SpawnSleep() {
  std::string path = "/bin/sleep";
  std::string seconds = "600";
  char* argv[] = {path.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Makes `pid` the PID the next new process of this namespace gets.
bool NextPidWillBe(pid_t pid) {
  std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
  lastPid << pid - 1;
  lastPid.flush();
  return static_cast<bool>(lastPid);
}

TEST(PidReuseTest, ProcessThatTookTheListedPidGetsNoMessage) {
  ASSERT_EQ(::getpid(), 1) << "run this test as the first process of a new PID namespace "
                              "(unshare -Urpf --mount-proc)";
  QTemporaryDir work;  // no stray blacklist.lst
  ASSERT_TRUE(work.isValid());
  const QString previousDir = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(work.path()));

  for (const char* kind : {"WM_QUIT", "WM_CLOSE", "WM_MOVE"}) {
    SCOPED_TRACE(kind);
    ProgramWindows w;
    const pid_t listed = SpawnSleep();
    ASSERT_GT(listed, 0);
    w.form.TimerCheckProcTimer();  // the snapshot lists it
    const int row = w.RowOf(listed);
    ASSERT_GT(row, 0);
    w.form.SelectGridRow(row);

    // The listed process ends; an innocent one gets its PID, a few clock ticks later
    // (start times count in ticks of 10 ms; a PID taken within the same tick is the
    // termination path's concern, which also compares names).
    KillAndReap(listed);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(NextPidWillBe(listed));
    const pid_t innocent = SpawnSleep();
    ASSERT_EQ(innocent, listed) << "the PID was not reused";

    // Ctrl+S opens the sender on the selected row, which still shows the listed process.
    w.form.StringGridProcessListKeyDown(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(w.messageSender.isVisible());
    w.messageSender.SetX11DisplayName(":0");  // never reached: the identity is checked first
    w.messageSender.ComboBoxWMkinds->setCurrentText(QString::fromLatin1(kind));
    w.messageSender.BtnSendMessageClick();

    EXPECT_TRUE(w.messageSender.LabelProcInfo->text().contains("no longer running"))
        << w.messageSender.LabelProcInfo->text().toStdString();
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(innocent), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0) << "the innocent process was ended";
    KillAndReap(innocent);
  }
  QDir::setCurrent(previousDir);
}

}  // namespace
