// Starts a blacklisted program again and again while the watcher runs, and measures how
// long each one lives: from its start to its end (reaped after SIGKILL). Starts come
// at random moments, so that they fall on every phase of the watcher's one-second tick.
//
//   bench_latency PROGRAM STARTS MAX_GOAL_MS MEDIAN_GOAL_MS [fresh]
//
// PROGRAM is started with the argument "600" (a copy of sleep); a start that lives
// longer than 5 s is killed by its PID and counted as a miss. With "fresh", each start
// runs a link of PROGRAM in a new folder beside it, one that no watch has seen yet.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"

extern char** environ;

namespace {

constexpr int kTimeoutMs = 5000;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "fresh")) {
    std::fprintf(stderr, "usage: %s PROGRAM STARTS MAX_GOAL_MS MEDIAN_GOAL_MS [fresh]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path original = argv[1];
  const bool fresh = argc == 6;
  std::string program = original.string();
  const int starts = std::atoi(argv[2]);
  const double maxGoalMs = std::atof(argv[3]);
  const double medianGoalMs = std::atof(argv[4]);
  std::string duration = "600";

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pauseMs(0, 999);
  std::vector<double> livedMs;
  int notKilled = 0;
  for (int i = 0; i < starts; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
    std::filesystem::path folder;
    if (fresh) {
      folder = original.parent_path() /
               ("fresh-" + std::to_string(::getpid()) + "-" + std::to_string(i));
      std::filesystem::create_directory(folder);
      program = (folder / original.filename()).string();
      std::error_code linked;
      std::filesystem::create_hard_link(original, program, linked);
      if (linked) std::filesystem::copy_file(original, program);
    }
    char* args[] = {program.data(), duration.data(), nullptr};
    const std::int64_t start = bench::MonotonicNs();
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) != 0) {
      std::fprintf(stderr, "cannot start %s\n", program.c_str());
      return 1;
    }
    // A pidfd turns readable when the child has ended: poll it with the time limit.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = true;
    if (pidfd >= 0) {
      pollfd wait{pidfd, POLLIN, 0};
      int rc;
      while ((rc = ::poll(&wait, 1, kTimeoutMs)) < 0 && errno == EINTR) {
      }
      ended = rc > 0;
      ::close(pidfd);
    }
    if (!ended) ::kill(pid, SIGKILL);  // our own unreaped child: the PID is still ours
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double ms = static_cast<double>(bench::MonotonicNs() - start) / 1e6;
    if (fresh) std::filesystem::remove_all(folder);
    if (!ended || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
      ++notKilled;
      livedMs.push_back(kTimeoutMs);
    } else {
      livedMs.push_back(ms);
    }
  }

  const double median = bench::Median(livedMs);
  double max = 0;
  double min = 1e18;
  for (double ms : livedMs) {
    max = std::max(max, ms);
    min = std::min(min, ms);
  }
  const bool maxPass = max <= maxGoalMs && notKilled == 0;
  const bool medianPass = median <= medianGoalMs;
  std::printf("    %d starts, %d not ended by the watcher; lived min %.0f ms\n", starts, notKilled,
              min);
  std::printf("    median %.0f ms   goal about half a tick (<= %.0f ms)  %s\n", median,
              medianGoalMs, bench::Verdict(medianPass));
  std::printf("    maximum %.0f ms   goal <= one tick + one cycle (%.0f ms)  %s\n", max, maxGoalMs,
              bench::Verdict(maxPass));
  return maxPass && medianPass ? 0 : 3;
}
