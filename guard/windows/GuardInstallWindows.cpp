// The commands that install and remove the guard's service.
#include "GuardInstallWindows.h"

#include <aclapi.h>
#include <sddl.h>

#include <chrono>

#include "GuardReportingWindows.h"
#include "ProcessBackendWindows.h"

namespace vivuve {

namespace {

constexpr wchar_t kServiceNameW[] = L"vivuve-guard";
constexpr wchar_t kDisplayNameW[] = L"VivuVE system guard";
constexpr wchar_t kDescriptionW[] =
    L"Ends, once a second, the programs listed in %ProgramData%\\VivuVE\\blacklist.lst and "
    L"blacklist.d\\*.lst for every user but the administrators.";
// How long the commands wait for the service to reach a state: Wine starts slowly.
constexpr std::chrono::seconds kStateWait{60};
// The policy folder made by --install: the system and the administrators may change it,
// the users read it; nothing is inherited from %ProgramData%, where every user may
// create files.
constexpr wchar_t kConfigFolderSddl[] =
    L"O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

std::string JoinNames(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ",") + name;
  return list;
}

bool WaitForServiceState(SC_HANDLE service, DWORD wanted, SERVICE_STATUS& status) {
  const auto until = std::chrono::steady_clock::now() + kStateWait;
  while (true) {
    if (!::QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == wanted) return true;
    if (status.dwCurrentState == SERVICE_STOPPED && wanted != SERVICE_STOPPED) return false;
    if (std::chrono::steady_clock::now() > until) return false;
    ::Sleep(100);
  }
}

// Stops the service when it runs; true once it is stopped.
bool StopService(SC_HANDLE service) {
  SERVICE_STATUS status{};
  if (!::QueryServiceStatus(service, &status)) return false;
  if (status.dwCurrentState == SERVICE_STOPPED) return true;
  if (status.dwCurrentState != SERVICE_STOP_PENDING &&
      !::ControlService(service, SERVICE_CONTROL_STOP, &status) &&
      ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
    return false;
  }
  return WaitForServiceState(service, SERVICE_STOPPED, status);
}

// One argument of a command line, quoted so that the C runtime reads it back as it is:
// backslashes before a quote are doubled, quotes escaped.
std::wstring QuotedArgument(std::wstring_view text) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// Makes the policy folder, with permissions that let only the system and the
// administrators change it, where it does not exist yet. A folder that exists already is
// left as it is: the policy is read from it only if it is trusted as it stands.
void MakeConfigFolder(const std::string& configDir) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kConfigFolderSddl, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    ReportToConsole(MessageKind::Warning,
                    "cannot build the policy folder's permissions: " + ErrorText(::GetLastError()));
    return;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const std::wstring folder = WideFromAnsi(configDir);
  if (::CreateDirectoryW(folder.c_str(), &attributes)) {
    ::CreateDirectoryW((folder + L"\\blacklist.d").c_str(), nullptr);  // inherits the folder's
    ReportToConsole(MessageKind::Information, "made the policy folder " + configDir);
  } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
    ReportToConsole(MessageKind::Warning, "cannot make the policy folder " + configDir + ": " +
                                              ErrorText(::GetLastError()));
  }
  ::LocalFree(descriptor);
}

std::wstring ServiceCommandLine(const GuardSettings& settings, bool configDirGiven) {
  std::wstring command = QuotedArgument(OwnExecutablePath()) + L" --service";
  if (configDirGiven)
    command += L" --config-dir " + QuotedArgument(WideFromAnsi(settings.configDir));
  if (!settings.ordinaryUserSid.empty()) {
    command += L" --test-ordinary-user " + QuotedArgument(WideFromAnsi(settings.ordinaryUserSid));
  }
  if (!settings.testNames.empty()) {
    command += L" --test-names " + QuotedArgument(WideFromAnsi(JoinNames(settings.testNames)));
  }
  return command;
}

int RemoveService() {
  const UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    ReportToConsole(MessageKind::Error,
                    "cannot open the service control manager: " + ErrorText(::GetLastError()));
    return 1;
  }
  const UniqueServiceHandle service(
      ::OpenServiceW(manager.get(), kServiceNameW, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) {
    if (::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
      ReportToConsole(MessageKind::Information, "the service is not installed");
      return 0;
    }
    ReportToConsole(MessageKind::Error, "cannot open the service: " + ErrorText(::GetLastError()));
    return 1;
  }
  if (!StopService(service.get())) {
    ReportToConsole(MessageKind::Error,
                    "the service does not stop: " + ErrorText(::GetLastError()));
    return 1;
  }
  if (!::DeleteService(service.get()) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    ReportToConsole(MessageKind::Error,
                    "cannot remove the service: " + ErrorText(::GetLastError()));
    return 1;
  }
  ReportToConsole(MessageKind::Information, "service stopped and removed");
  return 0;
}

}  // namespace

int Install(const GuardSettings& settings, bool configDirGiven) {
  MakeConfigFolder(settings.configDir);
  // Before the service starts, so that its first record reads right.
  RegisterGuardEventSource();

  const UniqueServiceHandle manager(
      ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) {
    ReportToConsole(MessageKind::Error,
                    "cannot open the service control manager: " + ErrorText(::GetLastError()));
    return 1;
  }
  const std::wstring command = ServiceCommandLine(settings, configDirGiven);
  // An installed guard (an earlier version, other options) is stopped and set up anew.
  UniqueServiceHandle service(::OpenServiceW(manager.get(), kServiceNameW, SERVICE_ALL_ACCESS));
  if (service) {
    if (!StopService(service.get())) {
      ReportToConsole(MessageKind::Error,
                      "the installed service does not stop: " + ErrorText(::GetLastError()));
      return 1;
    }
    if (!::ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                L"LocalSystem", nullptr, kDisplayNameW)) {
      ReportToConsole(MessageKind::Error,
                      "cannot change the service: " + ErrorText(::GetLastError()));
      return 1;
    }
  } else {
    service.reset(::CreateServiceW(manager.get(), kServiceNameW, kDisplayNameW, SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                   SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr));
    if (!service) {
      ReportToConsole(MessageKind::Error,
                      "cannot create the service: " + ErrorText(::GetLastError()));
      return 1;
    }
  }
  SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kDescriptionW)};
  ::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
  // Started again when it fails, after five seconds.
  SC_ACTION restart{SC_ACTION_RESTART, 5000};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 86400;
  failure.cActions = 1;
  failure.lpsaActions = &restart;
  ::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure);

  if (!::StartServiceW(service.get(), 0, nullptr) &&
      ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    ReportToConsole(MessageKind::Error,
                    "the service was installed but does not start: " + ErrorText(::GetLastError()));
    return 1;
  }
  SERVICE_STATUS status{};
  if (!WaitForServiceState(service.get(), SERVICE_RUNNING, status)) {
    ReportToConsole(MessageKind::Error, "the service was installed but is not running (state " +
                                            std::to_string(status.dwCurrentState) + ", exit " +
                                            std::to_string(status.dwWin32ExitCode) + ")");
    return 1;
  }
  ReportToConsole(MessageKind::Information, "service installed and running");
  return 0;
}

// The event log source goes with the service, and also when the service is gone already
// (an earlier removal that left it); it stays while a service that did not stop runs on.
int Uninstall() {
  const int result = RemoveService();
  if (result == 0) RemoveGuardEventSource();
  return result;
}

}  // namespace vivuve
