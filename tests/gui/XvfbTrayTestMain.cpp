// GoogleTest entry for tests that need a real X display with a notification area:
// starts a private Xvfb and the trayer tray host, then one QApplication on them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

extern char** environ;

namespace {

pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Asks the helper to end, and kills it when it has not within 5 s: an X server has been
// seen to sleep on through SIGTERM, which left the test program waiting for ever.
void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Starts Xvfb on a display of its own choosing; returns the display name.
std::string StartXvfb(pid_t& pid) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-screen", "0",
               "1280x800x24", "-nolisten", "tcp"});
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? std::string() : ":" + number;
}

}  // namespace

int main(int argc, char** argv) {
  pid_t xvfb = -1;
  const std::string display = StartXvfb(xvfb);
  if (display.empty()) {
    std::fprintf(stderr, "could not start Xvfb\n");
    return 1;
  }
  setenv("DISPLAY", display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const pid_t trayer = Spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                              "pixel", "--width", "120", "--height", "24"});

  int result = 1;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationName("VivuVE");
    QApplication::setQuitOnLastWindowClosed(false);
    // The tray host takes a moment to claim the notification area.
    for (int i = 0; i < 100 && !QSystemTrayIcon::isSystemTrayAvailable(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      QApplication::processEvents();
    }
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  Stop(trayer);
  Stop(xvfb);
  return result;
}
