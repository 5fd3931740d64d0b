// Helpers for measuring the start triggers.
//
//   bench_triggers window               be a tiny X11 program: map a window at once, then
//                                       sleep (a copy of this file is blacklisted)
//   bench_triggers windows PROGRAM N    start PROGRAM ("window" mode) N times, each until it
//                                       has ended, and count the starts whose window was
//                                       mapped on $DISPLAY (and those refused at exec)
//   bench_triggers starts N             start /usr/bin/true N times, one after the other
//   bench_triggers bare-watch FOLDER    the least a folder watch can cost: wait in poll()
//                                       for IN_OPEN events on FOLDER and read them, until
//                                       SIGTERM (the reference for the program's cost)
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "BenchUtil.h"

extern char** environ;

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

int BeWindow() {
  const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return 3;
  Display* d = display.get();
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 20, 200, 100, 0,
                                            BlackPixel(d, 0), WhitePixel(d, 0));
  XMapWindow(d, window);
  XFlush(d);
  ::sleep(600);
  return 0;
}

enum class Run { Ended, NotEnded, Refused };

// Starts `argv` and waits for its end, at most `limitMs`; then it is killed. Ended when it
// ended by itself or was ended by someone else before the limit; Refused when its exec
// failed with EPERM (a system guard refused it).
Run RunToEnd(char* const argv[], int limitMs) {
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
  if (spawned == EPERM) return Run::Refused;
  if (spawned != 0) return Run::NotEnded;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = true;
  if (pidfd >= 0) {
    pollfd wait{pidfd, POLLIN, 0};
    int rc;
    while ((rc = ::poll(&wait, 1, limitMs)) < 0 && errno == EINTR) {
    }
    ended = rc > 0;
    ::close(pidfd);
  }
  if (!ended) ::kill(pid, SIGKILL);  // our own unreaped child: the PID is still ours
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return ended ? Run::Ended : Run::NotEnded;
}

int CountWindows(std::string program, int starts) {
  const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  Display* d = display.get();
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, True);  // drop what came before
  int appeared = 0;
  int notEnded = 0;
  int refused = 0;
  std::string mode = "window";
  for (int i = 0; i < starts; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XSync(d, True);
    char* argv[] = {program.data(), mode.data(), nullptr};
    const Run run = RunToEnd(argv, 5000);
    if (run == Run::NotEnded) ++notEnded;
    if (run == Run::Refused) ++refused;
    XSync(d, False);  // every request of the ended client has been handled by now
    bool mapped = false;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == MapNotify) mapped = true;
    }
    if (mapped) ++appeared;
  }
  const bool pass = appeared == 0 && notEnded == 0;
  const std::string refusals =
      refused > 0 ? ", " + std::to_string(refused) + " refused at exec (EPERM)" : std::string();
  std::printf("    %d starts, %d not ended by the watcher%s; window mapped in %d   goal 0  %s\n",
              starts, notEnded, refusals.c_str(), appeared, bench::Verdict(pass));
  return pass ? 0 : 3;
}

int StartMany(int starts) {
  std::string program = "/usr/bin/true";
  char* argv[] = {program.data(), nullptr};
  const std::int64_t begin = bench::MonotonicNs();
  for (int i = 0; i < starts; ++i) RunToEnd(argv, 5000);
  std::printf("%.3f\n", static_cast<double>(bench::MonotonicNs() - begin) / 1e9);
  return 0;
}

volatile sig_atomic_t stopBareWatch = 0;

int BareWatch(const char* folder) {
  ::signal(SIGTERM, [](int) { stopBareWatch = 1; });
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || ::inotify_add_watch(fd, folder, IN_OPEN | IN_ONLYDIR) < 0) return 3;
  alignas(inotify_event) char buffer[16384];
  pollfd wait{fd, POLLIN, 0};
  while (stopBareWatch == 0) {
    if (::poll(&wait, 1, 100) <= 0) continue;
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  }
  ::close(fd);
  return 0;
}

// Renames itself in a loop until SIGTERM: a flood of name-change events for the
// connector. Prints how many renames it made.
volatile sig_atomic_t stopRenameFlood = 0;

int RenameFlood() {
  ::signal(SIGTERM, [](int) { stopRenameFlood = 1; });
  char name[16];
  unsigned long renames = 0;
  while (stopRenameFlood == 0) {
    std::snprintf(name, sizeof name, "vvflood%lu", renames % 1000);
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
    ++renames;
  }
  std::printf("%lu\n", renames);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "window" && argc == 2) return BeWindow();
  if (mode == "windows" && argc == 4) return CountWindows(argv[2], std::atoi(argv[3]));
  if (mode == "starts" && argc == 3) return StartMany(std::atoi(argv[2]));
  if (mode == "bare-watch" && argc == 3) return BareWatch(argv[2]);
  if (mode == "rename-flood" && argc == 2) return RenameFlood();
  std::fprintf(stderr,
               "usage: %s window | windows PROGRAM N | starts N | bare-watch FOLDER | "
               "rename-flood\n",
               argv[0]);
  return 2;
}
