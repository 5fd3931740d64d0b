// The Windows system guard's command line: the service, --install, --uninstall and
// --run-once, and the options the tests alone may give.
//
// Windows refuses no program before it runs without a kernel driver; the guard ends
// listed programs once a second instead. Its own messages and the record of every
// termination go to the Application event log.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "GuardInstallWindows.h"
#include "GuardReportingWindows.h"
#include "GuardService.h"
#include "GuardServiceRunWindows.h"
#include "GuardWorkerWindows.h"

namespace vivuve {

namespace {

// Splits at commas and drops empty pieces. "a,,b," gives {"a", "b"}; an empty list gives none,
// because the first comma found is at 0, which is not past start 0.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // The <= lets the piece after the last comma be read: min() turns a missing comma into the end
  // of the list.
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

// One start and one pass, reported on the console; it returns 0 whatever the pass found. NameCount
// counts the policy's system names only.
int RunOnce(const GuardSettings& settings) {
  GuardWorker worker(settings, ReportToConsole);
  worker.Start();
  worker.RunKillPass();
  ReportToConsole(MessageKind::Information,
                  "pass done (" + std::to_string(worker.NameCount()) + " names)");
  return 0;
}

// The test options are printed only when this build accepts them.
void PrintUsage(std::FILE* to, bool testOptions) {
  std::fprintf(to,
               "Usage: vivuve-guard [--install | --uninstall | --run-once | --service]\n"
               "                    [--config-dir DIR]\n"
               "  --install          register the service (automatic start) and start it\n"
               "  --uninstall        stop the service and remove it\n"
               "  --run-once         end the listed processes once, in the foreground\n"
               "  --service          run as the service (how the service manager starts it)\n"
               "  --config-dir DIR   folder of blacklist.lst and blacklist.d\n"
               "                     (default %%ProgramData%%\\VivuVE)\n"
               "  --version          print the version and exit\n");
  if (!testOptions) return;
  std::fprintf(to,
               "  --test-ordinary-user SID  for tests: that user's processes count as an\n"
               "                     ordinary user's, whatever groups they hold\n"
               "  --test-names N1,N2 for tests: names listed besides the policy files'\n");
}

}  // namespace

// Parses left to right. A later --config-dir replaces an earlier one. --version and --help end the
// program at once, even after other options. An option whose value is missing, or empty where one
// is required, falls through to the usage error with status 2.
int RunGuardService(const std::vector<std::string>& args, bool acceptTestOptions) {
  enum class Mode { Service, Install, Uninstall, RunOnce };
  Mode mode = Mode::Service;
  bool modeGiven = false;
  bool configDirGiven = false;
  GuardSettings settings;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& argument = args[i];
    // A second mode option is a usage error, even the same one twice.
    const auto setMode = [&](Mode chosen) {
      if (modeGiven) return false;
      mode = chosen;
      modeGiven = true;
      return true;
    };
    bool ok = true;
    if (argument == "--service") {
      ok = setMode(Mode::Service);
    } else if (argument == "--install") {
      ok = setMode(Mode::Install);
    } else if (argument == "--uninstall") {
      ok = setMode(Mode::Uninstall);
    } else if (argument == "--run-once") {
      ok = setMode(Mode::RunOnce);
    } else if (argument == "--config-dir" && i + 1 < args.size() && !args[i + 1].empty()) {
      settings.configDir = args[++i];
      configDirGiven = true;
    } else if (acceptTestOptions && argument == "--test-ordinary-user" && i + 1 < args.size() &&
               !args[i + 1].empty()) {
      settings.ordinaryUserSid = args[++i];
    } else if (acceptTestOptions && argument == "--test-names" && i + 1 < args.size()) {
      settings.testNames = SplitNames(args[++i]);
    } else if (argument == "--version") {
      std::printf("vivuve-guard %d.%d.%d.%d\n", VIVUVE_VERSION_MAJOR, VIVUVE_VERSION_MINOR,
                  VIVUVE_VERSION_RELEASE, VIVUVE_VERSION_BUILD);
      return 0;
    } else if (argument == "--help") {
      PrintUsage(stdout, acceptTestOptions);
      return 0;
    } else {
      ok = false;
    }
    if (!ok) {
      PrintUsage(stderr, acceptTestOptions);
      return 2;
    }
  }
  // Removing the service needs no policy folder, so it is not looked up.
  if (mode == Mode::Uninstall) return Uninstall();
  // The default folder is looked up only when none was given; an unknown one ends with status 1.
  // In service mode the message also goes to the event log.
  if (!configDirGiven) {
    settings.configDir = DefaultConfigDir();
    if (settings.configDir.empty()) {
      ReportToConsole(MessageKind::Error, "the ProgramData folder is unknown");
      if (mode == Mode::Service)
        ReportToEventLog(MessageKind::Error, "the ProgramData folder is unknown");
      return 1;
    }
  }
  switch (mode) {
    case Mode::Install:
      // Install is told whether the folder was given on the command line.
      return Install(settings, configDirGiven);
    case Mode::RunOnce:
      return RunOnce(settings);
    case Mode::Service:
    // Uninstall has returned above already; it is listed so that the switch names every mode.
    case Mode::Uninstall:
      break;
  }
  return RunAsService(settings);
}

}  // namespace vivuve
