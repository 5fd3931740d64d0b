// vivuve-guard: the system guard daemon. Reads its options, blocks the signals its event
// loop reads, and tells systemd (or, in the foreground, its standard output) when every
// mark is set.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileDigestLinux.h"
#include "GuardManager.h"
#include "GuardPolicyFiles.h"
#include "GuardPolicyKeeper.h"
#include "GuardStatusCommand.h"

namespace {

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: vivuve-guard [--foreground] [--config-dir DIR] [--mark DIR]...\n"
               "                    [--bus ADDRESS]\n"
               "       vivuve-guard --check [--config-dir DIR]\n"
               "       vivuve-guard --status [--list] [--bus ADDRESS]\n"
               "       vivuve-guard --hash FILE\n"
               "  --foreground      run without systemd (no readiness notification needed)\n"
               "  --config-dir DIR  folder of blacklist.lst and blacklist.d (default %s)\n"
               "  --mark DIR        guard only the file system of DIR (may be repeated)\n"
               "  --bus ADDRESS     own the guard's bus name on this D-Bus address instead\n"
               "                    of the system bus\n"
               "  --check           read the policy as the guard would, print each problem\n"
               "                    as FILE:LINE: reason and the policy id, mark nothing;\n"
               "                    exit 0 when every line is taken as written, 1 otherwise\n"
               "  --status          ask the running guard what it enforces; exit 0 when it\n"
               "                    answered, 3 when none runs\n"
               "  --list            with --status: the names in force (root: every list;\n"
               "                    anyone else: their own)\n"
               "  --hash FILE       print the policy line that refuses FILE's content\n"
               "  --version         print the version and exit\n",
               vivuve::kDefaultGuardConfigDir);
}

// One guard a machine: two would mark the same file systems and answer the same execs
// twice. Held for the guard's life, in a folder of root's (systemd makes it as the
// unit's RuntimeDirectory; made here when run by hand).
constexpr const char* kInstanceFolder = "/run/vivuve-guard";
constexpr const char* kInstanceLock = "/run/vivuve-guard/lock";

bool TakeInstanceLock() {
  ::mkdir(kInstanceFolder, 0700);
  const int fd = ::open(kInstanceLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // No /run here (a bare container): nothing to share with a second guard either.
    if (errno == ENOENT) return true;
    std::fprintf(stderr, "vivuve-guard: cannot open %s: %s\n", kInstanceLock, std::strerror(errno));
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr,
                 errno == EWOULDBLOCK
                     ? "vivuve-guard: another vivuve-guard runs on this machine (%s is held); "
                       "not starting a second one\n"
                     : "vivuve-guard: cannot lock %s\n",
                 kInstanceLock);
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open until the guard ends
}

// Reads the policy exactly as the guard does and says what it would not take as
// written; starts nothing.
int CheckPolicy(const std::string& configDir) {
  const vivuve::GuardPolicyLoad load = vivuve::LoadGuardPolicy(configDir);
  std::vector<std::string> problems = vivuve::GuardPolicyProblemLines(load);
  if (!load.folderFound && load.refused.empty()) {
    problems.push_back(configDir + ": no such folder: the guard would refuse nothing by policy");
  }
  for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
  std::printf("policy id %s\n%zu names from %zu files",
              vivuve::GuardPolicyId(load, configDir).c_str(), load.names.size(), load.files.size());
  if (!load.auditNames.empty()) std::printf(", %zu audit names", load.auditNames.size());
  const std::size_t rules = load.contentRules.size() + load.auditContentRules.size();
  if (rules > 0) std::printf(", %zu content rules", rules);
  std::printf("%s\n", problems.empty() ? "" : "; the problems above are left out");
  return problems.empty() ? 0 : 1;
}

// The content rule that refuses the file's content, whatever its name.
int PrintContentRule(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "vivuve-guard: cannot read %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  const std::optional<std::string> digest = vivuve::DigestOfWholeFile(fd);
  const int error = errno;
  ::close(fd);
  if (!digest) {
    std::fprintf(stderr, "vivuve-guard: cannot read %s: %s\n", path, std::strerror(error));
    return 1;
  }
  std::printf("%s%s\n", vivuve::kContentRulePrefix, digest->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vivuve::GuardOptions options;
  options.configDir = vivuve::kDefaultGuardConfigDir;
  bool foreground = false;
  bool check = false;
  bool askStatus = false;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--foreground") {
      foreground = true;
    } else if (argument == "--check") {
      check = true;
    } else if (argument == "--status") {
      askStatus = true;
    } else if (argument == "--list") {
      list = true;
    } else if ((argument == "--config-dir" || argument == "--mark") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (value.empty() || value.front() != '/') {
        std::fprintf(stderr, "vivuve-guard: %s needs an absolute path\n", argv[i - 1]);
        return 2;
      }
      if (argument == "--config-dir") {
        options.configDir = value;
      } else {
        options.markDirs.push_back(value);
      }
    } else if (argument == "--bus" && i + 1 < argc && argv[i + 1][0] != '\0') {
      options.busAddress = argv[++i];
    } else if (argument == "--hash" && i + 1 < argc) {
      return PrintContentRule(argv[++i]);
    } else if (argument == "--version") {
      std::printf("vivuve-guard %s\n", VIVUVE_VERSION_TEXT);
      return 0;
    } else if (argument == "--help") {
      PrintUsage(stdout);
      return 0;
    } else {
      PrintUsage(stderr);
      return 2;
    }
  }
  if (list && !askStatus) {
    PrintUsage(stderr);
    return 2;
  }
  if (check) return CheckPolicy(options.configDir);
  if (askStatus) return vivuve::PrintGuardStatus(options.busAddress, list);
  if (::geteuid() != 0) {
    std::fprintf(stderr, "vivuve-guard: must run as root\n");
    return 1;
  }

  // A closed standard output must not end the guard; the signals that stop it or ask
  // for its counts are read by its event loop.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);

  if (!TakeInstanceLock()) return 1;
  // Under systemd with WatchdogSec=, the answering thread pings within the interval.
  std::uint64_t watchdogUsec = 0;
  if (!foreground && sd_watchdog_enabled(0, &watchdogUsec) > 0) options.watchdogUsec = watchdogUsec;

  vivuve::GuardManager manager(options);
  manager.onReady = [&] {
    if (!foreground) sd_notify(0, "READY=1");
    std::printf("vivuve-guard: ready%s\n", manager.FallbackMode() ? " (fallback)" : "");
    std::fflush(stdout);
  };
  manager.onStatus = [&](const std::string& line) {
    if (!foreground) sd_notifyf(0, "STATUS=%s", line.c_str());
  };
  if (!manager.Start()) return 1;
  const int status = manager.Run();
  if (!foreground) sd_notify(0, "STOPPING=1");
  return status;
}
