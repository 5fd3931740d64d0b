// The guard's service: its status, its control handler and its main loop.
#include "GuardServiceRunWindows.h"

#include <chrono>

#include "GuardReportingWindows.h"
#include "GuardService.h"
#include "ProcessBackendWindows.h"

namespace vivuve {

namespace {

// What the service's threads share: the service control manager calls ServiceMain and
// the control handler without a context of ours.
struct ServiceState {
  // RunAsService copies the settings in here before it starts the dispatcher, and GuardServiceMain
  // hands them to its worker.
  GuardSettings settings;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  SERVICE_STATUS status{};
  UniqueHandle stopEvent;
};
ServiceState g_service;

// Fills the shared status and hands it to the service control manager; only GuardServiceMain calls
// it. The static check point counts up across pending reports (START_PENDING gets 1, then
// STOP_PENDING gets 2), while RUNNING and STOPPED report 0.
void ReportServiceStatus(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
  static DWORD checkPoint = 1;
  SERVICE_STATUS& status = g_service.status;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwWin32ExitCode = exitCode;
  status.dwWaitHint = waitHint;
  // Stop and shutdown are accepted only while running; a pending or stopped service accepts no
  // control.
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : checkPoint++;
  ::SetServiceStatus(g_service.statusHandle, &status);
}

// Runs on the dispatcher's thread, not the service's: stop and shutdown only signal the event that
// GuardServiceMain waits on.
DWORD WINAPI ServiceControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // The service's thread reports the stop: the status is written by one thread only.
      ::SetEvent(g_service.stopEvent.get());
      return NO_ERROR;
    // Nothing to do: the manager keeps the status last reported.
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI GuardServiceMain(DWORD, LPSTR*) {
  g_service.statusHandle =
      ::RegisterServiceCtrlHandlerExA(kGuardServiceName, ServiceControlHandler, nullptr);
  // Without a status handle no status can be reported, so the service simply returns.
  if (g_service.statusHandle == nullptr) return;
  // The ten-second hint covers creating the event, starting the worker and its first pass, all
  // before RUNNING is reported.
  ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, 10000);
  // Manual reset, initially unsignalled: once set it stays set, so the wait below returns at once
  // from then on.
  g_service.stopEvent.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!g_service.stopEvent) {
    const DWORD error = ::GetLastError();
    ReportToEventLog(MessageKind::Error, "cannot create the stop event: " + ErrorText(error));
    ReportServiceStatus(SERVICE_STOPPED, error);
    return;
  }

  {
    // The worker lives in this block so that it is destroyed before "stopped" is logged and
    // reported.
    GuardWorker worker(g_service.settings, ReportToEventLog);
    worker.Start();
    // The first pass runs before RUNNING, so listed programs already running are ended at the
    // start rather than a second later.
    worker.RunKillPass();
    ReportServiceStatus(SERVICE_RUNNING);
    ReportToEventLog(MessageKind::Information, "started");

    using Clock = std::chrono::steady_clock;
    // Deadlines are kept on the steady clock, so a change of the wall clock neither stalls nor
    // hurries the passes.
    auto next = Clock::now() + std::chrono::seconds(1);
    while (true) {
      const auto now = Clock::now();
      // The time left until the next deadline, or 0 when it has passed already.
      const auto wait = next > now
                            ? std::chrono::duration_cast<std::chrono::milliseconds>(next - now)
                            : std::chrono::milliseconds(0);
      // Any result other than a timeout ends the loop: the event signalled, or the wait itself
      // failing.
      if (::WaitForSingleObject(g_service.stopEvent.get(), static_cast<DWORD>(wait.count())) !=
          WAIT_TIMEOUT) {
        ReportServiceStatus(SERVICE_STOP_PENDING, NO_ERROR, 5000);
        break;
      }
      worker.Tick();
      // A pass that overran its second does not make the next ones run back to back.
      next += std::chrono::seconds(1);
      // Example: next was 10 s and the tick ended at 12.5 s; next becomes 11 s, which has passed,
      // so it is set to 13.5 s rather than running passes at 11 s and 12 s back to back.
      if (next < Clock::now()) next = Clock::now() + std::chrono::seconds(1);
    }
  }
  ReportToEventLog(MessageKind::Information, "stopped");
  ReportServiceStatus(SERVICE_STOPPED);
}

}  // namespace

// StartServiceCtrlDispatcherA blocks until the service has stopped, so the settings must be stored
// before it is called.
int RunAsService(const GuardSettings& settings) {
  g_service.settings = settings;
  // A writable copy of the name, because the table entry's name field is not const.
  char name[] = "vivuve-guard";
  // The table ends with an all-null entry.
  const SERVICE_TABLE_ENTRYA table[] = {{name, GuardServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherA(table)) {
    const DWORD error = ::GetLastError();
    // The error the dispatcher gives when the program was started by hand rather than by the
    // manager; the exit status is 2, as for a usage error.
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      ReportToConsole(MessageKind::Error,
                      "not started by the service control manager: use --install, "
                      "--uninstall or --run-once (--help)");
      return 2;
    }
    ReportToConsole(MessageKind::Error, "StartServiceCtrlDispatcher: " + ErrorText(error));
    return 1;
  }
  return 0;
}

}  // namespace vivuve
