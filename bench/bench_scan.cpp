// Takes process snapshots exactly as the watch cycle does (GetProcessList) and does
// nothing else, so that strace and callgrind see the scan's own costs, and so that one
// snapshot can be timed as a whole command beside pgrep and ps.
//
//   bench_scan [SCANS] [--report]
//
// SCANS (default 1) snapshots are taken. With --report, one line tells how many /proc
// entries the walks read in all ("entries", the skipped first one included) and how
// many of them had a name the kernel cut to 15 bytes ("cut", whose full name is read
// from the command line).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "UnitProcesscontrol.h"

int main(int argc, char** argv) {
  long scans = 1;
  bool report = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--report") == 0) {
      report = true;
    } else {
      scans = std::strtol(argv[i], nullptr, 10);
    }
  }

  vivuve::TProcInfoList list;
  unsigned long long entries = 0;
  unsigned long long cut = 0;
  for (long i = 0; i < scans; ++i) {
    vivuve::GetProcessList(list);
    if (!report) continue;
    entries += list.size() + 1;
    for (const vivuve::TProcInfo& info : list) {
      if (info.ExeName.size() >= 15) ++cut;
    }
  }
  if (report) std::printf("entries=%llu cut=%llu\n", entries, cut);
  return 0;
}
