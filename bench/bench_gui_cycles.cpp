// Drives the real main window's watch cycle far faster than its timer does, to see
// whether memory grows with the number of cycles: the window is created as at start-up
// (offscreen unless a platform is set), its timer stopped, and TimerCheckProcTimer()
// called again and again from the current folder, where blacklist.lst is read.
//
//   bench_gui_cycles [CYCLES] [GOAL_KIB]
//
// Prints VmRSS after 100 cycles and after CYCLES cycles, and the median wall and CPU
// time of one cycle.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "ExeVersion.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"

int main(int argc, char** argv) {
  const long cycles = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
  const long goalKib = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1024;
  constexpr long kEarly = 100;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("VivuVE"));
  QApplication::setQuitOnLastWindowClosed(false);
  vivuve::ExeVersion = vivuve::GetExeVersion(vivuve::OwnExecutablePath());

  auto form = std::make_unique<TQBVForm>(std::vector<std::string>{});
  form->TimerCheckProc->stop();  // the cycles below are the only ones

  std::vector<std::int64_t> wallNs;
  std::vector<std::int64_t> cpuNs;
  wallNs.reserve(static_cast<std::size_t>(cycles));
  cpuNs.reserve(static_cast<std::size_t>(cycles));
  long rssEarly = 0;
  for (long i = 1; i <= cycles; ++i) {
    const std::int64_t w0 = bench::MonotonicNs();
    const std::int64_t c0 = bench::ThreadCpuNs();
    form->TimerCheckProcTimer();
    QApplication::processEvents();  // repaints and deferred work, as the event loop would
    cpuNs.push_back(bench::ThreadCpuNs() - c0);
    wallNs.push_back(bench::MonotonicNs() - w0);
    if (i == kEarly) rssEarly = bench::StatusKb("VmRSS");
  }
  const long rssLate = bench::StatusKb("VmRSS");

  std::printf("    main window %s, %zu blacklist entries, %zu processes listed\n",
              form->isVisible() ? "shown" : "hidden", form->Blacklist().size(),
              form->ProcList().size());
  std::printf(
      "    one cycle (TimerCheckProcTimer + event processing): median %.3f ms wall, %.3f ms "
      "CPU\n",
      bench::Median(wallNs) / 1e6, bench::Median(cpuNs) / 1e6);
  std::printf("CYCLE_WALL_MS=%.3f\n", bench::Median(wallNs) / 1e6);
  const long growth = rssLate - rssEarly;
  const bool pass = growth <= goalKib;
  std::printf(
      "    VmRSS after %ld cycles %ld KiB, after %ld cycles %ld KiB: growth %ld KiB   goal "
      "<= %ld KiB  %s\n",
      kEarly, rssEarly, cycles, rssLate, growth, goalKib, bench::Verdict(pass));
  form.reset();
  return pass ? 0 : 3;
}
