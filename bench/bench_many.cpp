// Many processes of one blacklisted name: the program's watcher, without a window, with
// its watch tick once a second and its start triggers, COUNT children of one name on the
// machine; how many ticks until all are gone, how long the longest tick takes, and how
// long the event loop stalls at most (the longest gap between runs of a 5 ms probe timer).
//
//   bench_many COUNT NAME [MAX_TICKS]
//
// The watcher's list is NAME alone. The children are forked once it watches; each runs
// a copy of sleep named NAME, made in the current folder. Every child still there at
// the end is killed by its PID and reaped.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "ProcessWatcher.h"

namespace {

// COUNT children running a copy of sleep named NAME in the current folder. A copy of
// its own: children of this very program would run the program's own file, which the
// kill path never ends, whatever they call themselves.
std::vector<pid_t> ForkSleepers(long count, const std::string& name) {
  const std::string program = "./" + name;
  std::filesystem::copy_file("/bin/sleep", program,
                             std::filesystem::copy_options::overwrite_existing);
  const pid_t parent = ::getpid();
  std::vector<pid_t> children;
  for (long i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) break;
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // kept across the exec of an ordinary program
      if (::getppid() != parent) ::_exit(0);
      ::execl(program.c_str(), name.c_str(), "100000", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    children.push_back(pid);
  }
  return children;
}

bool ShowsName(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(in, comm);
  return comm == name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s COUNT NAME [MAX_TICKS]\n", argv[0]);
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  const std::string name = argv[2];
  const int maxTicks = argc > 3 ? std::atoi(argv[3]) : 10;

  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);

  auto watcher = std::make_unique<vivuve::ProcessWatcher>();
  watcher->SetList({name});
  watcher->Start();
  watcher->TickTimer().stop();  // ticks come from the timer below, timed

  std::vector<pid_t> children = ForkSleepers(count, name);
  for (pid_t pid : children) {
    for (int i = 0; i < 1000 && !ShowsName(pid, name); ++i) ::usleep(5000);
  }
  const std::size_t started = children.size();

  std::int64_t lastProbe = bench::MonotonicNs();
  std::int64_t longestStall = 0;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const std::int64_t now = bench::MonotonicNs();
    longestStall = std::max(longestStall, now - lastProbe);
    lastProbe = now;
  });

  std::vector<std::int64_t> tickNs;
  std::vector<std::int64_t> tickCpuNs;
  int goneAfter = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const std::int64_t t0 = bench::MonotonicNs();
    const std::int64_t c0 = bench::ThreadCpuNs();
    watcher->Tick();
    tickCpuNs.push_back(bench::ThreadCpuNs() - c0);
    tickNs.push_back(bench::MonotonicNs() - t0);
    std::erase_if(children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; });
    if (children.empty() && goneAfter == 0) goneAfter = static_cast<int>(tickNs.size());
    // One tick more once all are gone: the tick of a quiet machine counts too.
    if (static_cast<int>(tickNs.size()) >= maxTicks ||
        (goneAfter != 0 && static_cast<int>(tickNs.size()) > goneAfter)) {
      app.quit();
    }
  });
  lastProbe = bench::MonotonicNs();
  probe.start(5);
  tick.start(1000);
  app.exec();

  for (pid_t pid : children) ::kill(pid, SIGKILL);  // our own unreaped children
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);

  const double longestTickMs =
      static_cast<double>(*std::max_element(tickNs.begin(), tickNs.end())) / 1e6;
  const double stallMs = static_cast<double>(longestStall) / 1e6;
  const bool goneOk = goneAfter != 0 && goneAfter <= 2;
  vivuve::TProcInfoList listed;
  watcher->CopySnapshot(listed);
  std::printf("    %zu processes named %s, %zu processes listed\n", started, name.c_str(),
              listed.size());
  if (goneAfter != 0) {
    std::printf("    all gone after tick %d   goal <= 2  %s\n", goneAfter, bench::Verdict(goneOk));
  } else {
    std::printf("    %zu still running after %zu ticks   goal: all gone after tick 2  %s\n",
                children.size(), tickNs.size(), bench::Verdict(false));
  }
  std::printf("    ticks (ms wall / ms CPU):");
  for (std::size_t i = 0; i < tickNs.size(); ++i) {
    std::printf(" %.1f/%.1f", static_cast<double>(tickNs[i]) / 1e6,
                static_cast<double>(tickCpuNs[i]) / 1e6);
  }
  std::printf("\n    longest tick %.1f ms   goal <= 1000 ms  %s\n", longestTickMs,
              bench::Verdict(longestTickMs <= 1000));
  std::printf("    longest event-loop stall %.1f ms (5 ms probe timer)   goal <= 200 ms  %s\n",
              stallMs, bench::Verdict(stallMs <= 200));
  watcher.reset();
  return goneOk && longestTickMs <= 1000 && stallMs <= 200 ? 0 : 3;
}
