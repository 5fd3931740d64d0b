// What the system guard's rules by content cost an exec. Runs as root in a mount
// namespace of its own, on a private tmpfs mounted over FOLDER: the guard it starts marks
// that tmpfs and nothing else.
//
//   bench_guard_content GUARD FOLDER FRESH REPEATS LISTED
//
// The guard runs with a policy of names only, then with 100 rules by content (99 that
// match nothing here, and one of the listed program), in turns over 10 rounds. The
// unlisted program is a root-owned copy of /usr/bin/true padded to 10 MiB, run by the
// user nobody: FRESH first execs of a new copy each (its content is read), and REPEATS
// execs of one file (read once). The listed program is a copy of /usr/bin/touch under a
// name listed nowhere: LISTED starts by nobody, each timed from execve to its EPERM.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "GuardBenchSupport.h"
#include "Sha256.h"

namespace {

using namespace bench;

constexpr int kRounds = 10;
constexpr int kRules = 100;
constexpr std::uint64_t kProgramBytes = 10 << 20;

// A copy of `from` at `to`, padded with zero bytes to `size`; a program still.
bool PaddedCopy(const std::string& from, const std::string& to, std::uint64_t size) {
  if (!CopyProgram(from, to)) return false;
  return ::truncate(to.c_str(), static_cast<off_t>(size)) == 0;
}

std::string FileDigest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return vivuve::Sha256Hex(bytes);
}

bool WritePolicy(const std::string& conf, const std::string& text) {
  std::ofstream(conf + "/blacklist.lst") << text;
  return ::chmod((conf + "/blacklist.lst").c_str(), 0644) == 0;
}

struct Samples {
  std::vector<std::int64_t> fresh, repeated;
  int failed = 0;
};

bool RunPhase(const std::string& bin, const std::string& tag, int freshCount, int repeats,
              Samples& samples) {
  for (int i = 0; i < freshCount; ++i) {
    const std::string copy = bin + "/zzvvcfresh-" + tag + "-" + std::to_string(i);
    if (!PaddedCopy("/usr/bin/true", copy, kProgramBytes) || !BecomeNobody()) return false;
    const std::int64_t took = SpawnAndWait(copy);
    if (!BecomeRoot()) return false;
    ::unlink(copy.c_str());
    if (took < 0) {
      ++samples.failed;
    } else {
      samples.fresh.push_back(took);
    }
  }
  const std::string repeated = bin + "/zzvvcrepeated";
  if (!BecomeNobody()) return false;
  if (SpawnAndWait(repeated) < 0) ++samples.failed;  // read (and marked) once
  for (int i = 0; i < repeats; ++i) {
    const std::int64_t took = SpawnAndWait(repeated);
    if (took < 0) {
      ++samples.failed;
    } else {
      samples.repeated.push_back(took);
    }
  }
  return BecomeRoot();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s GUARD FOLDER FRESH REPEATS LISTED\n", argv[0]);
    return 2;
  }
  const std::string guardBinary = argv[1];
  const std::string root = argv[2];
  const int fresh = std::max(1, std::atoi(argv[3]) / kRounds);
  const int repeats = std::max(1, std::atoi(argv[4]) / kRounds);
  const int listed = std::max(1, std::atoi(argv[5]));
  if (const std::string why = GuardFolders(root, "", {"out"}); !why.empty()) {
    std::printf("    skipped: %s\n", why.c_str());
    return 0;
  }
  const std::string conf = root + "/conf";
  const std::string bin = root + "/bin";
  const std::string out = root + "/out";
  ::chmod(out.c_str(), 0777);
  const std::string listedOriginal = bin + "/zzvvclisted";
  const std::string listedCopy = bin + "/zzvvcanothername";
  if (!PaddedCopy("/usr/bin/true", bin + "/zzvvcrepeated", kProgramBytes) ||
      !CopyProgram("/usr/bin/touch", listedOriginal)) {
    std::fprintf(stderr, "bench_guard_content: cannot copy /usr/bin/true and /usr/bin/touch\n");
    return 1;
  }
  // Bytes of its own: no other file on the machine has the listed content.
  std::ofstream(listedOriginal, std::ios::app) << "zzvv-bench-" << ::getpid();
  if (!CopyProgram(listedOriginal, listedCopy)) return 1;
  std::string rules;
  std::mt19937_64 random(42);
  for (int i = 0; i < kRules - 1; ++i) {
    char digest[65];
    for (int j = 0; j < 4; ++j) {
      std::snprintf(digest + 16 * j, 17, "%016llx", static_cast<unsigned long long>(random()));
    }
    rules += std::string("sha256:") + digest + "\n";
  }
  rules += "sha256:" + FileDigest(listedOriginal) + "\n";

  Guard guard(guardBinary, conf, root, root + "/guard.log");
  Samples names, contents;
  for (int round = 0; round < kRounds; ++round) {
    for (int phase = 0; phase < 2; ++phase) {
      const bool withRules = (round + phase) % 2 == 1;
      if (!WritePolicy(conf, withRules ? rules : "") || !guard.Start()) return 1;
      const bool ok = RunPhase(bin, std::to_string(round) + "-" + std::to_string(phase), fresh,
                               repeats, withRules ? contents : names);
      guard.Stop();
      if (!ok) {
        std::fprintf(stderr, "bench_guard_content: a phase failed (a change of user)\n");
        return 1;
      }
    }
  }
  if (!WritePolicy(conf, rules) || !guard.Start()) return 1;
  const std::optional<ListedResult> listedStarts = StartListed(listedCopy, out, listed);
  if (!listedStarts) return 1;
  const std::vector<std::int64_t>& refused = listedStarts->refusedNs;
  const int ran = listedStarts->ran;
  const int otherErrors = listedStarts->otherErrors;
  guard.Stop();

  const double freshNames = Median(names.fresh);
  const double freshContents = Median(contents.fresh);
  const double ratio = Median(contents.repeated) / Median(names.repeated);
  const double refusal = Us(Median(refused));
  std::printf(
      "    unlisted program (a root-owned copy of true padded to 10 MiB, posix_spawn and wait"
      " by nobody), %d rounds, the guard with names only and with %d rules by content in"
      " turn; %d failed execs\n",
      kRounds, kRules, names.failed + contents.failed);
  std::printf(
      "      first exec of a file (a new copy each, its content read): median %.0f us with"
      " the rules, %.0f us without (%zu each): %+.0f us\n",
      Us(freshContents), Us(freshNames), contents.fresh.size(), Us(freshContents - freshNames));
  std::printf(
      "      repeated execs of one file: median %.0f us with the rules, %.0f us without"
      " (%zu each): %.3f x   goal <= 1.05 x  %s\n",
      Us(Median(contents.repeated)), Us(Median(names.repeated)), contents.repeated.size(), ratio,
      Verdict(ratio <= 1.05));
  std::printf(
      "    a listed program's copy under another name (touch with bytes of its own), %d"
      " starts by nobody\n"
      "      execve to its EPERM: median %.0f us, maximum %.0f us (%zu refused, %d other"
      " errors, %d ran)   goal median <= 100 us, none ran  %s\n",
      listed, refusal, Us(Max(refused)), refused.size(), otherErrors, ran,
      Verdict(refusal <= 100.0 && ran == 0 && !refused.empty()));
  return 0;
}
