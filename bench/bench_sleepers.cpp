// Puts extra processes on the machine: forks COUNT children that sleep in pause().
//
//   bench_sleepers COUNT PIDFILE
//
// Once all children run, their PIDs are written to PIDFILE, one a line (the file
// appears whole, by a rename). On SIGTERM or SIGINT every child is killed by its PID and
// reaped, then the program ends. A child also ends when this program dies in any other
// way (parent-death signal).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStop(int) {
  g_stop = 1;
}

void KillAll(const std::vector<pid_t>& children) {
  // Our own unreaped children: their PIDs cannot have been reused.
  for (pid_t pid : children) ::kill(pid, SIGKILL);
  for (pid_t pid : children) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s COUNT PIDFILE\n", argv[0]);
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  const std::string pidFile = argv[2];

  // Block the stop signals until the children are counted, and while waiting.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const pid_t parent = ::getpid();
  std::vector<pid_t> children;
  children.reserve(static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("fork");
      KillAll(children);
      return 1;
    }
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(0);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      signal(SIGTERM, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      while (true) ::pause();
    }
    children.push_back(pid);
  }

  const std::string temp = pidFile + ".part";
  if (FILE* out = std::fopen(temp.c_str(), "w")) {
    for (pid_t pid : children) std::fprintf(out, "%d\n", static_cast<int>(pid));
    std::fclose(out);
    std::rename(temp.c_str(), pidFile.c_str());
  }

  sigset_t waitMask;
  sigprocmask(SIG_SETMASK, nullptr, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);
  while (!g_stop) ::sigsuspend(&waitMask);
  KillAll(children);
  return 0;
}
