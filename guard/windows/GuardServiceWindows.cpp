// The Windows system guard: the service (registered with the service control manager,
// stopped by it or at shutdown) whose one thread reads the policy and runs the kill pass
// once a second, and the commands that install, start, stop and remove it.
//
// Windows refuses no program before it runs without a kernel driver; the guard ends
// listed programs once a second instead. Its own messages and the record of every
// termination go to the Application event log.
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "GuardPolicy.h"
#include "GuardPolicyFiles.h"
#include "GuardPolicyKeeper.h"
#include "GuardProcessBackendWindows.h"
#include "GuardService.h"
#include "ProcessBackendWindows.h"
#include "UnitProcesscontrol.h"
#include "WatchCycle.h"

namespace vivuve {

namespace {

constexpr wchar_t kServiceNameW[] = L"vivuve-guard";
constexpr wchar_t kDisplayNameW[] = L"VivuVE system guard";
constexpr wchar_t kDescriptionW[] =
    L"Ends, once a second, the programs listed in %ProgramData%\\VivuVE\\blacklist.lst and "
    L"blacklist.d\\*.lst for every user but the administrators.";
constexpr char kEventSource[] = "vivuve-guard";
// Where --install registers that source, with the guard as its message file.
constexpr wchar_t kEventSourceKeyW[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\vivuve-guard";
// Information, warning and error: the types ReportToEventLog writes.
constexpr DWORD kEventTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
// How long the commands wait for the service to reach a state: Wine starts slowly.
constexpr std::chrono::seconds kStateWait{60};
// The policy folder made by --install: the system and the administrators may change it,
// the users read it; nothing is inherited from %ProgramData%, where every user may
// create files.
constexpr wchar_t kConfigFolderSddl[] =
    L"O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

struct GuardSettings {
  std::string configDir;
  // Only for tests, under Wine, where every process is an administrator's and no folder
  // can be trusted (Wine keeps no owner that a program sets): the user whose processes
  // count as an ordinary user's, and names listed besides those of the policy files.
  std::string ordinaryUserSid;
  std::vector<std::string> testNames;
};

std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ",") + name;
  return list;
}

enum class MessageKind { Information, Warning, Error };

using Reporter = std::function<void(MessageKind, const std::string&)>;

void ReportToConsole(MessageKind kind, const std::string& text) {
  std::FILE* to = kind == MessageKind::Information ? stdout : stderr;
  std::fprintf(to, "vivuve-guard: %s\n", text.c_str());
  std::fflush(to);
}

struct EventSourceTraits : PointerTraits<std::remove_pointer_t<HANDLE>> {
  static void Close(HANDLE source) { ::DeregisterEventSource(source); }
};
using UniqueEventSource = UniqueResource<EventSourceTraits>;

void ReportToEventLog(MessageKind kind, const std::string& text) {
  const UniqueEventSource source(::RegisterEventSourceA(nullptr, kEventSource));
  if (!source) return;
  const WORD type = kind == MessageKind::Information ? EVENTLOG_INFORMATION_TYPE
                    : kind == MessageKind::Warning   ? EVENTLOG_WARNING_TYPE
                                                     : EVENTLOG_ERROR_TYPE;
  const char* strings[] = {text.c_str()};
  ::ReportEventA(source.get(), type, 0, 100, nullptr, 1, 0, strings, nullptr);
}

std::string AnsiFromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring WideFromAnsi(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// %ProgramData%\VivuVE, empty where the folder of the machine's program data is unknown.
std::string DefaultConfigDir() {
  PWSTR path = nullptr;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path))) {
    ::CoTaskMemFree(path);
    return {};
  }
  const std::wstring folder = std::wstring(path) + L"\\VivuVE";
  ::CoTaskMemFree(path);
  return AnsiFromWide(folder);
}

std::string ErrorText(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return "error " + std::to_string(error) + (message.empty() ? "" : " (" + message + ")");
}

// The policy and the kill pass of the guard, the same for the service and --run-once.
// While it lives, every kill pass acts through the administrator-sparing backend.
class GuardWorker {
 public:
  GuardWorker(const GuardSettings& settings, Reporter report)
      : settings_(settings),
        report_(std::move(report)),
        backend_(SystemProcessBackend(), settings.ordinaryUserSid),
        keeper_(settings.configDir, policy_,
                [this](GuardMessageKind kind, const std::string& text) {
                  report_(kind == GuardMessageKind::Information ? MessageKind::Information
                                                                : MessageKind::Warning,
                          text);
                }) {
    previousBackend_ = SetActiveProcessBackend(&backend_);
  }
  ~GuardWorker() {
    if (&ActiveProcessBackend() == &backend_) SetActiveProcessBackend(previousBackend_);
  }
  GuardWorker(const GuardWorker&) = delete;
  GuardWorker& operator=(const GuardWorker&) = delete;

  void Start() {
    if (!EnableDebugPrivilege()) {
      report_(MessageKind::Warning,
              "SeDebugPrivilege could not be turned on: a process that denies the guard "
              "access to itself is not ended");
    }
    LoadPolicy();
  }

  // The policy is read again at every tick: its few small files cost far less than the
  // process snapshot of the same tick, and a read finds what a change notification can
  // miss (the folder replaced or made again, its permissions changed).
  void Tick() {
    LoadPolicy();
    RunKillPass();
  }

  void RunKillPass() {
    if (policy_.SystemCount() == 0) return;
    killPass_.Run(policy_.SystemNames(), true, procList_);
  }

  std::size_t NameCount() const { return policy_.SystemCount(); }

 private:
  // The policy is read anew at every tick; the keeper reports only what changed.
  void LoadPolicy() { keeper_.Load(settings_.testNames); }

  GuardSettings settings_;
  Reporter report_;
  AdministratorSparingProcessBackend backend_;
  ProcessBackend* previousBackend_ = nullptr;
  GuardPolicy policy_;
  GuardPolicyKeeper keeper_;
  KillPass killPass_;
  TProcInfoList procList_;
};

// --- the service ------------------------------------------------------------------------

// What the service's threads share: the service control manager calls ServiceMain and
// the control handler without a context of ours.
struct ServiceState {
  GuardSettings settings;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  SERVICE_STATUS status{};
  UniqueHandle stopEvent;
};
ServiceState g_service;

void ReportServiceStatus(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
  static DWORD checkPoint = 1;
  SERVICE_STATUS& status = g_service.status;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwWin32ExitCode = exitCode;
  status.dwWaitHint = waitHint;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : checkPoint++;
  ::SetServiceStatus(g_service.statusHandle, &status);
}

DWORD WINAPI ServiceControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // The service's thread reports the stop: the status is written by one thread only.
      ::SetEvent(g_service.stopEvent.get());
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI GuardServiceMain(DWORD, LPSTR*) {
  g_service.statusHandle =
      ::RegisterServiceCtrlHandlerExA(kGuardServiceName, ServiceControlHandler, nullptr);
  if (g_service.statusHandle == nullptr) return;
  ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, 10000);
  g_service.stopEvent.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!g_service.stopEvent) {
    const DWORD error = ::GetLastError();
    ReportToEventLog(MessageKind::Error, "cannot create the stop event: " + ErrorText(error));
    ReportServiceStatus(SERVICE_STOPPED, error);
    return;
  }

  {
    GuardWorker worker(g_service.settings, ReportToEventLog);
    worker.Start();
    worker.RunKillPass();
    ReportServiceStatus(SERVICE_RUNNING);
    ReportToEventLog(MessageKind::Information, "started");

    using Clock = std::chrono::steady_clock;
    auto next = Clock::now() + std::chrono::seconds(1);
    while (true) {
      const auto now = Clock::now();
      const auto wait = next > now
                            ? std::chrono::duration_cast<std::chrono::milliseconds>(next - now)
                            : std::chrono::milliseconds(0);
      if (::WaitForSingleObject(g_service.stopEvent.get(), static_cast<DWORD>(wait.count())) !=
          WAIT_TIMEOUT) {
        ReportServiceStatus(SERVICE_STOP_PENDING, NO_ERROR, 5000);
        break;
      }
      worker.Tick();
      // A pass that overran its second does not make the next ones run back to back.
      next += std::chrono::seconds(1);
      if (next < Clock::now()) next = Clock::now() + std::chrono::seconds(1);
    }
  }
  ReportToEventLog(MessageKind::Information, "stopped");
  ReportServiceStatus(SERVICE_STOPPED);
}

int RunAsService(const GuardSettings& settings) {
  g_service.settings = settings;
  char name[] = "vivuve-guard";
  const SERVICE_TABLE_ENTRYA table[] = {{name, GuardServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherA(table)) {
    const DWORD error = ::GetLastError();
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

// --- installing and removing ------------------------------------------------------------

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

std::wstring OwnExecutablePath() {
  std::wstring exe(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  exe.resize(length);
  return exe;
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

struct RegistryKeyTraits : PointerTraits<std::remove_pointer_t<HKEY>> {
  static void Close(HKEY key) { ::RegCloseKey(key); }
};
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;

// Registers the guard's event log source with this program, which carries the message
// table, as its message file: Event Viewer then shows each record's own text. A source
// that cannot be registered costs only that, with a warning.
void RegisterGuardEventSource() {
  const std::wstring exe = OwnExecutablePath();
  // The value is a list of files separated by semicolons.
  if (exe.empty() || exe.find(L';') != std::wstring::npos) {
    ReportToConsole(MessageKind::Warning,
                    "the event log source is not registered: the program's path is unknown or "
                    "holds a semicolon");
    return;
  }
  HKEY opened = nullptr;
  LSTATUS status =
      ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKeyW, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &opened, nullptr);
  const UniqueRegistryKey key(status == ERROR_SUCCESS ? opened : nullptr);
  if (key) {
    status = ::RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                              reinterpret_cast<const BYTE*>(exe.c_str()),
                              static_cast<DWORD>((exe.size() + 1) * sizeof(wchar_t)));
  }
  if (status == ERROR_SUCCESS) {
    status = ::RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&kEventTypesSupported),
                              sizeof kEventTypesSupported);
  }
  if (status != ERROR_SUCCESS) {
    ReportToConsole(
        MessageKind::Warning,
        "cannot register the event log source " + std::string(kEventSource) +
            " (its records show without their text): " + ErrorText(static_cast<DWORD>(status)));
  }
}

// Removes what RegisterGuardEventSource wrote; a source that is not registered is no failure.
void RemoveGuardEventSource() {
  const LSTATUS status = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEventSourceKeyW);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    ReportToConsole(MessageKind::Warning, "cannot remove the event log source " +
                                              std::string(kEventSource) + ": " +
                                              ErrorText(static_cast<DWORD>(status)));
  }
}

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

// The event log source goes with the service, and also when the service is gone already
// (an earlier removal that left it); it stays while a service that did not stop runs on.
int Uninstall() {
  const int result = RemoveService();
  if (result == 0) RemoveGuardEventSource();
  return result;
}

int RunOnce(const GuardSettings& settings) {
  GuardWorker worker(settings, ReportToConsole);
  worker.Start();
  worker.RunKillPass();
  ReportToConsole(MessageKind::Information,
                  "pass done (" + std::to_string(worker.NameCount()) + " names)");
  return 0;
}

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: vivuve-guard [--install | --uninstall | --run-once | --service]\n"
               "                    [--config-dir DIR]\n"
               "  --install          register the service (automatic start) and start it\n"
               "  --uninstall        stop the service and remove it\n"
               "  --run-once         end the listed processes once, in the foreground\n"
               "  --service          run as the service (how the service manager starts it)\n"
               "  --config-dir DIR   folder of blacklist.lst and blacklist.d\n"
               "                     (default %%ProgramData%%\\VivuVE)\n"
               "  --test-ordinary-user SID  for tests: that user's processes count as an\n"
               "                     ordinary user's, whatever groups they hold\n"
               "  --test-names N1,N2 for tests: names listed besides the policy files'\n"
               "  --version          print the version and exit\n");
}

}  // namespace

int RunGuardService(const std::vector<std::string>& args) {
  enum class Mode { Service, Install, Uninstall, RunOnce };
  Mode mode = Mode::Service;
  bool modeGiven = false;
  bool configDirGiven = false;
  GuardSettings settings;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& argument = args[i];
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
    } else if (argument == "--test-ordinary-user" && i + 1 < args.size() && !args[i + 1].empty()) {
      settings.ordinaryUserSid = args[++i];
    } else if (argument == "--test-names" && i + 1 < args.size()) {
      settings.testNames = SplitNames(args[++i]);
    } else if (argument == "--version") {
      std::printf("vivuve-guard %d.%d.%d.%d\n", VIVUVE_VERSION_MAJOR, VIVUVE_VERSION_MINOR,
                  VIVUVE_VERSION_RELEASE, VIVUVE_VERSION_BUILD);
      return 0;
    } else if (argument == "--help") {
      PrintUsage(stdout);
      return 0;
    } else {
      ok = false;
    }
    if (!ok) {
      PrintUsage(stderr);
      return 2;
    }
  }
  if (mode == Mode::Uninstall) return Uninstall();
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
      return Install(settings, configDirGiven);
    case Mode::RunOnce:
      return RunOnce(settings);
    case Mode::Service:
    case Mode::Uninstall:
      break;
  }
  return RunAsService(settings);
}

}  // namespace vivuve
