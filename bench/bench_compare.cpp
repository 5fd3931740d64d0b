// Times whole commands against each other, alternately within one run: every round runs
// each command once, in the order given (A B C A B C ...), so that a load on the machine
// that comes and goes falls on all of them alike. The first command is the subject; for
// each other one the ratio of the medians is printed, of wall time (start to reaping)
// and of CPU time (the child's user + system time, from wait4).
//
//   bench_compare ROUNDS GOAL LABEL CMD ARGS... [%% START-UP CMD ARGS...] :: LABEL ...
//
// The judged figure is the CPU-time ratio of the whole commands (subject / other <=
// GOAL); the wall-time ratio is printed beside it. A command may name a second command
// that starts the same program without doing the work (such as `pgrep --version`); it
// runs right after the first in every round, and the ratio of the work alone (each
// median less its start-up median) is printed too. Output goes to /dev/null.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchUtil.h"

extern char** environ;

namespace {

struct Command {
  std::string label;
  std::vector<std::string> args;
  std::vector<std::int64_t> wallNs;
  std::vector<std::int64_t> cpuNs;
  Command* startUp = nullptr;  // the same program doing no work
};

bool RunOnce(Command& command, bool record) {
  std::vector<char*> argv;
  for (std::string& a : command.args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  const std::int64_t start = bench::MonotonicNs();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    return false;
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const std::int64_t end = bench::MonotonicNs();
  if (!record) return true;
  command.wallNs.push_back(end - start);
  command.cpuNs.push_back(bench::ToNs({usage.ru_utime.tv_sec, usage.ru_utime.tv_usec * 1000}) +
                          bench::ToNs({usage.ru_stime.tv_sec, usage.ru_stime.tv_usec * 1000}));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s ROUNDS GOAL LABEL CMD... :: LABEL CMD...\n", argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const double goal = std::atof(argv[2]);
  std::vector<Command> commands(1);
  std::vector<std::unique_ptr<Command>> startUps;
  Command* current = &commands.back();
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "::") {
      commands.emplace_back();
      current = &commands.back();
    } else if (arg == "%%") {
      startUps.push_back(std::make_unique<Command>());
      current->startUp = startUps.back().get();
      current->startUp->label = current->label + " (start-up)";
      current = current->startUp;
    } else if (current->label.empty()) {
      current->label = arg;
    } else {
      current->args.push_back(arg);
    }
  }

  for (int round = -2; round < rounds; ++round) {  // two rounds to warm up
    for (Command& c : commands) {
      if (!RunOnce(c, round >= 0)) return 1;
      if (c.startUp != nullptr && !RunOnce(*c.startUp, round >= 0)) return 1;
    }
  }

  const Command& subject = commands.front();
  const double subjectWall = bench::Median(subject.wallNs);
  const double subjectCpu = bench::Median(subject.cpuNs);
  std::printf("    medians over %d alternating rounds (wall / CPU):\n", rounds);
  for (const Command& c : commands) {
    for (const Command* shown : {&c, static_cast<const Command*>(c.startUp)}) {
      if (shown == nullptr) continue;
      std::printf("      %-36s %8.3f ms / %8.3f ms\n", shown->label.c_str(),
                  bench::Median(shown->wallNs) / 1e6, bench::Median(shown->cpuNs) / 1e6);
    }
  }
  const auto workCpu = [](const Command& c) {
    return bench::Median(c.cpuNs) - (c.startUp ? bench::Median(c.startUp->cpuNs) : 0.0);
  };
  bool allPass = true;
  for (std::size_t i = 1; i < commands.size(); ++i) {
    const double cpuRatio = subjectCpu / bench::Median(commands[i].cpuNs);
    const double wallRatio = subjectWall / bench::Median(commands[i].wallNs);
    if (goal > 0) {
      const bool pass = cpuRatio <= goal;
      allPass = allPass && pass;
      std::printf("    %s / %s, whole commands: CPU %.2f x (wall %.2f x)   goal <= %.2f x  %s\n",
                  subject.label.c_str(), commands[i].label.c_str(), cpuRatio, wallRatio, goal,
                  bench::Verdict(pass));
    } else {  // no goal at this process count: for reference
      std::printf("    %s / %s, whole commands: CPU %.2f x (wall %.2f x)   (for reference)\n",
                  subject.label.c_str(), commands[i].label.c_str(), cpuRatio, wallRatio);
    }
    if (subject.startUp != nullptr && commands[i].startUp != nullptr) {
      std::printf("    %s / %s, start-up subtracted: CPU %.2f x   (for reference)\n",
                  subject.label.c_str(), commands[i].label.c_str(),
                  workCpu(subject) / workCpu(commands[i]));
    }
  }
  return allPass ? 0 : 3;
}
