// A small program the process-control tests start to take the shapes a hostile program
// may take: a main thread that ends while another runs on, a renamed process, a parent
// of many children, a process that runs another program which renames itself.
//
//   ProcessShapes leader-exit
//   ProcessShapes rename NAME
//   ProcessShapes children COUNT
//   ProcessShapes exec-later PROGRAM NAME   (after a second: PROGRAM rename NAME)
//   ProcessShapes flip PREFIX               (renames itself PREFIX0, PREFIX1 ... forever)
//   ProcessShapes hide NAME                 (undumpable, so its file cannot be read, and
//                                            renamed)
//   ProcessShapes family COUNT              (COUNT children that outlive it, then sleeps)
//   ProcessShapes fork-exit                 (forks at once and exits; the child sleeps)
//   ProcessShapes fork-chain MICROSECONDS HEADS  (HEADS chains side by side; each
//                                            generation waits that long, forks and exits)
//   ProcessShapes memfd-exec NAME FILE ARGV0 ARG...  (runs FILE's bytes from a memfd named
//                                            NAME, with the arguments ARGV0 ARG...)
//   ProcessShapes same-shape-exec PROGRAM   (started by its full path; runs itself again
//                                            with address randomization off, then on
//                                            SIGUSR1 runs PROGRAM, a copy of this program
//                                            whose path is as long as its own, with
//                                            arguments as long as its own: the new program
//                                            lies at the very addresses of the old)
//   ProcessShapes rename-later NAME         (on SIGUSR1 renames itself NAME)
//   (the two wait for SIGUSR1 with a handler: /proc/PID/status shows it caught)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

[[noreturn]] void SleepForever() {
  while (true) ::pause();
}

volatile sig_atomic_t sigusr1Received = 0;

void OnSigusr1(int) {
  sigusr1Received = 1;
}

// Returns once SIGUSR1 has been sent. Its handler is in place from the start (a test sees
// it caught in /proc/PID/status), and it stays blocked afterwards.
void WaitForSigusr1() {
  sigset_t usr1, others;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &usr1, &others);
  sigdelset(&others, SIGUSR1);
  struct sigaction action {};
  action.sa_handler = OnSigusr1;
  ::sigaction(SIGUSR1, &action, nullptr);
  while (sigusr1Received == 0) ::sigsuspend(&others);
}

void* SleepingThread(void*) {
  SleepForever();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* mode = argv[1];
  if (std::strcmp(mode, "leader-exit") == 0) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, SleepingThread, nullptr) != 0) return 1;
    pthread_exit(nullptr);  // the process runs on in the other thread
  }
  if (std::strcmp(mode, "rename") == 0 && argc == 3) {
    ::prctl(PR_SET_NAME, argv[2], 0, 0, 0);
    SleepForever();
  }
  if (std::strcmp(mode, "children") == 0 && argc == 3) {
    const pid_t parent = ::getpid();
    const long count = std::strtol(argv[2], nullptr, 10);
    for (long i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid < 0) return 1;
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        SleepForever();
      }
    }
    SleepForever();
  }
  if (std::strcmp(mode, "flip") == 0 && argc == 3) {
    char name[16];
    for (unsigned i = 0;; i = (i + 1) % 100000) {
      std::snprintf(name, sizeof name, "%.8s%u", argv[2], i);
      ::prctl(PR_SET_NAME, name, 0, 0, 0);
    }
  }
  if (std::strcmp(mode, "hide") == 0 && argc == 3) {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ::prctl(PR_SET_NAME, argv[2], 0, 0, 0);
    SleepForever();
  }
  if (std::strcmp(mode, "family") == 0 && argc == 3) {
    const long count = std::strtol(argv[2], nullptr, 10);
    for (long i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid < 0) return 1;
      if (pid == 0) SleepForever();
    }
    SleepForever();
  }
  if (std::strcmp(mode, "fork-exit") == 0) {
    const pid_t pid = ::fork();
    if (pid == 0) SleepForever();
    ::_exit(pid > 0 ? 0 : 1);
  }
  if (std::strcmp(mode, "fork-chain") == 0 && argc == 4) {
    const long pause = std::strtol(argv[2], nullptr, 10);
    for (long heads = std::strtol(argv[3], nullptr, 10); heads > 1; --heads) {
      if (::fork() == 0) break;
    }
    while (true) {
      if (pause > 0) ::usleep(static_cast<useconds_t>(pause));
      const pid_t pid = ::fork();
      if (pid > 0) ::_exit(0);  // the child goes on
    }
  }
  if (std::strcmp(mode, "memfd-exec") == 0 && argc >= 5) {
    const int memfd = ::memfd_create(argv[2], MFD_CLOEXEC);
    const int file = ::open(argv[3], O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (memfd < 0 || file < 0 || ::fstat(file, &status) != 0) return 1;
    for (off_t done = 0; done < status.st_size;) {
      const ssize_t n = ::sendfile(memfd, file, &done, static_cast<size_t>(status.st_size - done));
      if (n <= 0) return 1;
    }
    ::fexecve(memfd, argv + 4, environ);
    return 1;
  }
  if (std::strcmp(mode, "same-shape-exec") == 0 && argc == 3) {
    const int persona = ::personality(0xffffffff);
    if (persona < 0) return 1;
    if ((persona & ADDR_NO_RANDOMIZE) == 0) {
      // Where the personality cannot be changed this runs on randomized: the test sees so.
      if (::personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE) >= 0) {
        ::execv(argv[0], argv);
      }
    }
    WaitForSigusr1();
    char* args[] = {argv[2], argv[1], argv[0], nullptr};
    ::execv(argv[2], args);
    return 1;
  }
  if (std::strcmp(mode, "rename-later") == 0 && argc == 3) {
    WaitForSigusr1();
    ::prctl(PR_SET_NAME, argv[2], 0, 0, 0);
    SleepForever();
  }
  if (std::strcmp(mode, "exec-later") == 0 && argc == 4) {
    ::sleep(1);
    char rename[] = "rename";
    char* args[] = {argv[2], rename, argv[3], nullptr};
    ::execv(argv[2], args);
    return 1;
  }
  return 2;
}
