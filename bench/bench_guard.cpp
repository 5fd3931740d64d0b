// What the system guard (vivuve-guard) costs an exec, and how fast and how surely it
// refuses a listed program. Runs as root in a mount namespace of its own, on a private
// tmpfs mounted over FOLDER: the guard it starts marks that tmpfs and nothing else.
//
//   bench_guard GUARD FOLDER REPEATS FRESH LISTED
//
// The unlisted program is a root-owned copy of /usr/bin/true, run by the user nobody
// (posix_spawn and wait): REPEATS execs of one file, and FRESH execs of a new copy each
// (no ignore mark yet), with the guard and without it, in turns (and, for reference,
// with the guard but without its process events connector). The listed
// program is a copy of /usr/bin/touch that would leave a file: LISTED starts by nobody,
// each timed from execve to its EPERM inside the child. Every process started here ends
// with it (the guard also by its parent-death signal).
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "GuardBenchSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace bench;

constexpr int kRounds = 10;
constexpr const char* kListedName = "zzvvguardbench";

struct Samples {
  std::vector<std::int64_t> repeated, fresh;
  int failed = 0;
};

// What the repeated execs cost the guard itself: the events it read and its CPU time.
struct GuardLoad {
  unsigned long long events = 0;
  std::int64_t cpuNs = 0;
  long long wakeups = 0;
};

// One phase of a round: a first exec of the repeated file (with the guard, it sets the
// file's ignore mark), then `repeats` timed execs of it, then `freshCount` timed execs of
// a new copy each. With the guard, the events it read during the repeated execs are
// added to `load`.
bool RunPhase(const std::string& bin, int round, int repeats, int freshCount, Guard* guard,
              Samples& samples, GuardLoad& load) {
  const std::string repeated = bin + "/zzvvtrue";
  if (!BecomeNobody()) return false;
  if (SpawnAndWait(repeated) < 0) ++samples.failed;
  std::optional<GuardCounts> before;
  if (guard) {
    if (!BecomeRoot() || !(before = guard->Counts()) || !BecomeNobody()) return false;
  }
  const std::int64_t cpuBefore = guard ? guard->CpuNs() : 0;
  const long long wakeupsBefore = guard ? guard->Wakeups() : 0;
  for (int i = 0; i < repeats; ++i) {
    const std::int64_t took = SpawnAndWait(repeated);
    if (took < 0) {
      ++samples.failed;
    } else {
      samples.repeated.push_back(took);
    }
  }
  if (!BecomeRoot()) return false;
  if (guard) {
    load.cpuNs += guard->CpuNs() - cpuBefore;
    load.wakeups += guard->Wakeups() - wakeupsBefore;
    const std::optional<GuardCounts> after = guard->Counts();
    if (!after) return false;
    load.events += after->events - before->events;
  }
  for (int i = 0; i < freshCount; ++i) {
    const std::string copy = bin + "/zzvvfresh-" + std::to_string(round) + "-" + std::to_string(i);
    if (!CopyProgram("/usr/bin/true", copy) || !BecomeNobody()) return false;
    const std::int64_t took = SpawnAndWait(copy);
    if (!BecomeRoot()) return false;
    ::unlink(copy.c_str());
    if (took < 0) {
      ++samples.failed;
    } else {
      samples.fresh.push_back(took);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s GUARD FOLDER REPEATS FRESH LISTED\n", argv[0]);
    return 2;
  }
  const std::string guardBinary = argv[1];
  const std::string root = argv[2];
  const int repeats = std::max(1, std::atoi(argv[3]) / kRounds);
  const int fresh = std::max(1, std::atoi(argv[4]) / kRounds);
  const int listed = std::max(1, std::atoi(argv[5]));

  if (const std::string why = GuardFolders(root, std::string(kListedName) + "\n", {"out"});
      !why.empty()) {
    std::printf("    skipped: %s\n", why.c_str());
    return 0;
  }
  const std::string conf = root + "/conf";
  const std::string bin = root + "/bin";
  const std::string out = root + "/out";
  ::chmod(out.c_str(), 0777);
  const std::string listedProgram = bin + "/" + kListedName;
  if (!CopyProgram("/usr/bin/true", bin + "/zzvvtrue") ||
      !CopyProgram("/usr/bin/touch", listedProgram)) {
    std::fprintf(stderr, "bench_guard: cannot copy /usr/bin/true and /usr/bin/touch\n");
    return 1;
  }
  std::ifstream hardlinks("/proc/sys/fs/protected_hardlinks");
  int protectedHardlinks = 0;
  hardlinks >> protectedHardlinks;

  Guard guard(guardBinary, conf, root, root + "/guard.log");
  Samples without, with, withoutConnector;
  GuardLoad load;
  GuardCounts firstExec;
  GuardLoad loadWithoutConnector;
  // Without the guard, with it, and (for reference) with it but without its process
  // events connector, which wakes it for every exec.
  const int kinds = vivuve::testing::kCanRefuseSystemCalls ? 3 : 2;
  for (int round = 0; round < kRounds; ++round) {
    // The order changes every round, so that a drift of the machine falls on each.
    for (int phase = 0; phase < kinds; ++phase) {
      const int kind = (round + phase) % kinds;
      const bool guarded = kind != 0;
      if (guarded && !guard.Start(kind == 2)) return 1;
      const bool ok =
          RunPhase(bin, round * kinds + phase, repeats, fresh, guarded ? &guard : nullptr,
                   kind == 0   ? without
                   : kind == 1 ? with
                               : withoutConnector,
                   kind == 2 ? loadWithoutConnector : load);
      if (guarded) guard.Stop();
      if (!ok) {
        std::fprintf(stderr,
                     "bench_guard: a phase failed (the guard's counts or a change of user)\n");
        return 1;
      }
    }
  }
  // The first exec of a file on its own: a fresh guard, one exec, its counts.
  if (!guard.Start()) return 1;
  {
    if (!BecomeNobody()) return 1;
    const bool ran = SpawnAndWait(bin + "/zzvvtrue") >= 0;
    if (!BecomeRoot()) return 1;
    const std::optional<GuardCounts> counts = guard.Counts();
    if (!ran || !counts) {
      std::fprintf(stderr, "bench_guard: the first exec under a fresh guard failed\n");
      return 1;
    }
    firstExec = *counts;
  }
  const std::optional<ListedResult> refused = StartListed(listedProgram, out, listed);
  guard.Stop();
  if (!refused) {
    std::fprintf(stderr, "bench_guard: the listed starts failed (a change of user)\n");
    return 1;
  }
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) ++files;

  const double repeatedWithout = bench::Median(without.repeated);
  const double repeatedWith = bench::Median(with.repeated);
  const double freshWithout = bench::Median(without.fresh);
  const double freshWith = bench::Median(with.fresh);
  const double ratio = repeatedWith / repeatedWithout;
  const double added = Us(freshWith - freshWithout);
  const double refusal = Us(bench::Median(refused->refusedNs));
  const double guarded = std::max<double>(1.0, static_cast<double>(with.repeated.size()));
  const double perExec = static_cast<double>(load.events) / guarded;

  std::printf(
      "    unlisted program (a root-owned copy of true, posix_spawn and wait by nobody),\n"
      "    %d rounds, without and with the guard in turn; %d failed execs\n",
      kRounds, without.failed + with.failed + withoutConnector.failed);
  std::printf(
      "      repeated execs of one file: median %.0f us with the guard, %.0f us without"
      " (%zu each): %.3f x   goal <= 1.02 x  %s\n",
      Us(repeatedWith), Us(repeatedWithout), with.repeated.size(), ratio,
      bench::Verdict(ratio <= 1.02));
  std::printf(
      "      first exec of a file (a new copy each): median %.0f us with the guard, %.0f us"
      " without (%zu each): %+.0f us   goal <= +100 us  %s\n",
      Us(freshWith), Us(freshWithout), with.fresh.size(), added, bench::Verdict(added <= 100.0));
  std::printf(
      "      the guard's events read: 1 first exec of a file under a fresh guard: %llu"
      " events, %llu ignore marks; then %zu repeated execs: %llu events\n",
      firstExec.events, firstExec.ignoreMarks, with.repeated.size(), load.events);
  std::printf("      events per repeated exec after the first: %.4f   goal 0  %s\n", perExec,
              bench::Verdict(load.events == 0));
  // The guard still wakes for the execs: the process events connector reports each, and
  // the guard reads it at most every few milliseconds.
  std::printf(
      "      the guard's main thread per repeated exec: %.1f us of CPU, %.2f wakeups (it reads"
      " its process events connector at most every 5 ms)\n",
      Us(static_cast<double>(load.cpuNs) / guarded), static_cast<double>(load.wakeups) / guarded);
  if (kinds == 3) {
    const double bare = bench::Median(withoutConnector.repeated);
    const double bareFresh = bench::Median(withoutConnector.fresh);
    std::printf(
        "      for reference, the guard without its connector (a seccomp filter refuses"
        " its netlink socket):\n"
        "        repeated execs median %.0f us: %.3f x; first exec median %.0f us: %+.0f"
        " us; its CPU per repeated exec %.1f us\n",
        Us(bare), bare / repeatedWithout, Us(bareFresh), Us(bareFresh - freshWithout),
        Us(static_cast<double>(loadWithoutConnector.cpuNs) /
           std::max<double>(1.0, static_cast<double>(withoutConnector.repeated.size()))));
  }
  if (protectedHardlinks != 1) {
    std::printf("      (fs.protected_hardlinks is not 1 here: the guard sets no ignore marks)\n");
  }
  std::printf("    listed program (a copy of touch that would leave a file), %d starts by nobody\n",
              listed);
  std::printf(
      "      execve to its EPERM: median %.0f us, maximum %.0f us (%zu refused, %d other"
      " errors)   goal median <= 100 us  %s\n",
      refusal, Us(Max(refused->refusedNs)), refused->refusedNs.size(), refused->otherErrors,
      bench::Verdict(refusal <= 100.0 && !refused->refusedNs.empty()));
  std::printf("      starts that ran: %d; files the program left: %d of %d   goal 0  %s\n",
              refused->ran, files, listed, bench::Verdict(refused->ran == 0 && files == 0));
  return 0;
}
