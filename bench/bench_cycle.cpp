// CPU time of one watch cycle's kill pass (KillPass::Run) for blacklists of k entries
// that match no running process, against one bare GetProcessList: the pass should cost
// about one scan whatever k is.
//
//   bench_cycle ROUNDS GOAL
//
// Each round times, in turn, a bare snapshot and a pass for every k, on the calling
// thread's CPU clock; the ratio of the medians is printed per k.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "UnitProcesscontrol.h"
#include "WatchCycle.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  const double goal = argc > 2 ? std::atof(argv[2]) : 1.2;
  const std::vector<std::size_t> sizes = {0, 1, 10, 50, 200};

  struct Case {
    std::vector<std::string> blacklist;
    vivuve::KillPass pass;
    vivuve::TProcInfoList procList;
    std::vector<std::int64_t> cpuNs;
  };
  std::vector<Case> cases(sizes.size());
  for (std::size_t c = 0; c < sizes.size(); ++c) {
    for (std::size_t i = 0; i < sizes[c]; ++i) {
      cases[c].blacklist.push_back("vvb-no-such-program-" + std::to_string(i) + ".exe");
    }
  }
  vivuve::TProcInfoList bareList;
  std::vector<std::int64_t> bareNs;

  for (int round = -2; round < rounds; ++round) {  // two rounds to warm up
    std::int64_t t0 = bench::ThreadCpuNs();
    vivuve::GetProcessList(bareList);
    std::int64_t t1 = bench::ThreadCpuNs();
    if (round >= 0) bareNs.push_back(t1 - t0);
    for (Case& c : cases) {
      t0 = bench::ThreadCpuNs();
      c.pass.Run(c.blacklist);
      c.pass.CopySnapshot(c.procList);
      t1 = bench::ThreadCpuNs();
      if (round >= 0) c.cpuNs.push_back(t1 - t0);
    }
  }

  const double bare = bench::Median(bareNs);
  std::printf("    %zu processes listed; bare GetProcessList: median %.3f ms CPU (%d rounds)\n",
              bareList.size(), bare / 1e6, rounds);
  bool allPass = true;
  for (std::size_t c = 0; c < sizes.size(); ++c) {
    const double ratio = bench::Median(cases[c].cpuNs) / bare;
    const bool pass = ratio <= goal;
    allPass = allPass && pass;
    std::printf("    k = %3zu: cycle %.3f ms CPU = %.2f x scan   goal <= %.1f x  %s\n", sizes[c],
                bench::Median(cases[c].cpuNs) / 1e6, ratio, goal, bench::Verdict(pass));
  }
  return allPass ? 0 : 3;
}
