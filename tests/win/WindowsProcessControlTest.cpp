// Process control on the real Windows API (under Wine here): ToolHelp snapshots of real
// child processes, their termination, the service fallback against a real Win32
// service, the protected own name, the version resource and the named mutex.
//
// The program has more roles than running the tests, chosen by its first argument:
//   --service NAME                 runs as the Win32 service NAME until told to stop
//   --killable NAME1 NAME2         exits with 16 + bit 0 = IsKillableProcess(NAME1),
//                                  bit 1 = IsKillableProcess(NAME2)
//   --probe-mutex NAME             exits with 21 when another instance holds NAME, else 20
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BuildVersion.h"
#include "ExeVersion.h"
#include "NameRules.h"
#include "ProcessBackendWindows.h"
#include "SingleInstance.h"
#include "UnitProcesscontrol.h"
#include "WindowsChildProcess.h"

namespace vivuve {
namespace {

using namespace std::chrono_literals;

constexpr DWORD kWaitMs = 60'000;  // generous: Wine starts processes slowly

std::string OwnDirectory() {
  const std::string path = OwnExecutablePath();
  return path.substr(0, path.find_last_of("\\:") + 1);
}

std::string OwnName() {
  return OwnExecutablePath().substr(OwnDirectory().size());
}

std::string VictimPath() {
  return OwnDirectory() + "victim.exe";
}

using testing::Child;
using testing::Start;

// Still running after `ms`: a termination sent to it before has landed by then.
bool RunsOnFor(const Child& child, DWORD ms) {
  return ::WaitForSingleObject(child.handle(), ms) == WAIT_TIMEOUT;
}

// Runs the program to its end and gives its exit code.
DWORD RunToExit(const std::string& exe, const std::string& arguments) {
  auto child = Start(exe, arguments);
  if (!child || !child->WaitForExit()) return 0xFFFFFFFF;
  return child->ExitCode();
}

// A copy of this test program under another name, removed at the end.
class ExeCopy {
 public:
  explicit ExeCopy(const std::string& fileName) : path_(OwnDirectory() + fileName) {
    copied_ = ::CopyFileA(OwnExecutablePath().c_str(), path_.c_str(), FALSE) != 0;
  }
  ExeCopy(const ExeCopy&) = delete;
  ExeCopy& operator=(const ExeCopy&) = delete;
  ~ExeCopy() { ::DeleteFileA(path_.c_str()); }
  bool copied() const { return copied_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool copied_ = false;
};

// Installs a backend for one test and restores the previous one.
class ScopedBackend {
 public:
  explicit ScopedBackend(ProcessBackend& backend)
      : previous_(SetProcessBackendForTesting(&backend)) {}
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;
  ~ScopedBackend() { SetProcessBackendForTesting(previous_); }

 private:
  ProcessBackend* previous_;
};

// Termination never fails under Wine (everything runs as administrator): this backend
// makes it fail so that the service fallback runs. Everything else is the real thing.
class TerminateAlwaysFailsBackend : public WindowsProcessBackend {
 public:
  EndOutcome TerminateProcess(const SnapshotEntry&) override { return EndOutcome::Refused; }
};

std::vector<TProcInfo> ProcessesWithPid(const TProcInfoList& list, DWORD pid) {
  std::vector<TProcInfo> found;
  std::copy_if(list.begin(), list.end(), std::back_inserter(found),
               [&](const TProcInfo& p) { return p.ProcessID == pid; });
  return found;
}

std::ptrdiff_t IndexOfPid(const TProcInfoList& list, DWORD pid) {
  const auto it = std::find_if(list.begin(), list.end(),
                               [&](const TProcInfo& p) { return p.ProcessID == pid; });
  return it == list.end() ? -1 : it - list.begin();
}

// Waits until no snapshot lists the process any more (termination is asynchronous).
bool WaitUntilNotListed(DWORD pid) {
  for (auto waited = 0ms; waited < std::chrono::milliseconds(kWaitMs); waited += 50ms) {
    TProcInfoList list;
    GetProcessList(list);
    if (IndexOfPid(list, pid) < 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// --- snapshot --------------------------------------------------------------------------

// The raw ToolHelp walk, every entry including the first, as the oracle.
std::vector<PROCESSENTRY32> RawToolHelpEntries() {
  std::vector<PROCESSENTRY32> entries;
  const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return entries;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Process32First(snapshot.get(), &entry); ok;
       ok = ::Process32Next(snapshot.get(), &entry)) {
    entries.push_back(entry);
  }
  return entries;
}

TEST(WindowsSnapshot, BackendReportsEveryToolHelpEntryFieldForField) {
  // Processes may come and go between the two snapshots: a few tries to catch a still
  // moment.
  std::vector<PROCESSENTRY32> raw;
  std::vector<TProcInfo> reported;
  for (int attempt = 0; attempt < 5; ++attempt) {
    raw = RawToolHelpEntries();
    reported.clear();
    auto snapshot = SystemProcessBackend().CreateSnapshot();
    ASSERT_NE(snapshot, nullptr);
    SnapshotEntry entry;
    while (snapshot->Next(entry)) reported.push_back(entry.info);
    // The idle process Windows lists first is no process to act on: the backend leaves
    // it out. Wine lists none.
    if (!raw.empty() && raw.front().th32ProcessID == 0) raw.erase(raw.begin());
    if (raw.size() == reported.size() &&
        std::equal(raw.begin(), raw.end(), reported.begin(),
                   [](const PROCESSENTRY32& r, const TProcInfo& p) {
                     return r.th32ProcessID == p.ProcessID;
                   })) {
      break;
    }
  }
  ASSERT_GE(raw.size(), 2u);
  ASSERT_EQ(raw.size(), reported.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i) + ": " + raw[i].szExeFile);
    EXPECT_EQ(reported[i].Size, sizeof(PROCESSENTRY32));
    EXPECT_EQ(reported[i].ProcessID, raw[i].th32ProcessID);
    EXPECT_EQ(reported[i].ParentProcessID, raw[i].th32ParentProcessID);
    EXPECT_EQ(reported[i].BasePriority, static_cast<std::uint32_t>(raw[i].pcPriClassBase));
    EXPECT_EQ(reported[i].ModuleID, raw[i].th32ModuleID);
    EXPECT_EQ(reported[i].ExeName, std::string(raw[i].szExeFile));
    EXPECT_GE(reported[i].ThreadCount, 1u);
  }
}

TEST(WindowsSnapshot, EntrySizeIsThatOfTheBuildsAnsiLayout) {
  static_assert(sizeof(void*) == 8 ? sizeof(PROCESSENTRY32) == 304 : sizeof(PROCESSENTRY32) == 296);
  TProcInfoList list;
  GetProcessList(list);
  ASSERT_FALSE(list.empty());
  for (const TProcInfo& p : list) EXPECT_EQ(p.Size, sizeof(PROCESSENTRY32)) << p.ExeName;
}

// --- terminating by name ---------------------------------------------------------------

TEST(WindowsKill, ListsAndTerminatesAChildByItsExactName) {
  auto victim = Start(VictimPath());
  ASSERT_TRUE(victim) << "cannot start " << VictimPath();

  TProcInfoList list;
  ASSERT_TRUE(GetProcessList(list));
  const auto listed = ProcessesWithPid(list, victim->pid());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].ExeName, "victim.exe");
  EXPECT_EQ(listed[0].ParentProcessID, ::GetCurrentProcessId());
  EXPECT_GE(listed[0].ThreadCount, 1u);

  for (const char* otherCase : {"VICTIM.EXE", "Victim.exe", "victim", "victim.exe ", "victim.ex"}) {
    EXPECT_FALSE(KillProcessByName(otherCase)) << otherCase;
  }
  EXPECT_TRUE(victim->Running());

  EXPECT_TRUE(KillProcessByName("victim.exe"));
  ASSERT_TRUE(victim->WaitForExit());
  EXPECT_EQ(victim->ExitCode(), 0u);
  const DWORD pid = victim->pid();
  victim.reset();
  ASSERT_TRUE(WaitUntilNotListed(pid));
  EXPECT_FALSE(KillProcessByName("victim.exe"));
}

TEST(WindowsKill, OfTwoVictimsTheOneListedLastGoesFirst) {
  auto a = Start(VictimPath());
  auto b = Start(VictimPath());
  ASSERT_TRUE(a && b);
  TProcInfoList list;
  GetProcessList(list);
  const auto indexA = IndexOfPid(list, a->pid());
  const auto indexB = IndexOfPid(list, b->pid());
  ASSERT_GE(indexA, 0);
  ASSERT_GE(indexB, 0);
  Child& listedLast = indexA > indexB ? *a : *b;
  Child& listedFirst = indexA > indexB ? *b : *a;

  ASSERT_TRUE(KillProcessByName("victim.exe"));
  ASSERT_TRUE(listedLast.WaitForExit());
  EXPECT_TRUE(listedFirst.Running());
  ASSERT_TRUE(WaitUntilNotListed(listedLast.pid()));

  ASSERT_TRUE(KillProcessByName("victim.exe"));
  ASSERT_TRUE(listedFirst.WaitForExit());
  EXPECT_EQ(listedFirst.ExitCode(), 0u);
  ASSERT_TRUE(WaitUntilNotListed(listedFirst.pid()));

  EXPECT_FALSE(KillProcessByName("victim.exe"));
}

// A PID reused between the snapshot and the termination: the entry the snapshot made is
// taken from a real running victim and then altered the way a reused PID would make it
// look, in every way it can differ (the real reuse follows below).
SnapshotEntry ListedEntryOf(DWORD pid) {
  auto snapshot = SystemProcessBackend().CreateSnapshot();
  SnapshotEntry entry;
  while (snapshot && snapshot->Next(entry)) {
    if (entry.info.ProcessID == pid) return entry;
  }
  return {};
}

TEST(WindowsKillIdentity, RefusesAProcessThatIsNotTheOneListed_CraftedEntry) {
  auto victim = Start(VictimPath());
  ASSERT_TRUE(victim);
  const SnapshotEntry listed = ListedEntryOf(victim->pid());
  ASSERT_EQ(listed.info.ExeName, "victim.exe");
  ASSERT_NE(listed.startTime, kUnknownStartTime);

  struct Case {
    const char* what;
    std::string exeName;
    std::uint64_t startTime;
  };
  FILETIME created{}, exited{}, kernel{}, user{};
  ASSERT_TRUE(::GetProcessTimes(victim->handle(), &created, &exited, &kernel, &user));
  const std::uint64_t creation =
      (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
  ASSERT_EQ(listed.startTime, creation);
  EXPECT_EQ(RunningProcessCreationTime(victim->pid()), creation);
  const Case cases[] = {
      {"another image name", "other.exe", listed.startTime},
      {"a name that only starts alike", "victim.exe.exe", listed.startTime},
      {"created earlier", "victim.exe", creation - 1},
      {"created later", "victim.exe", creation + 1},
      {"created after the snapshot was taken", "victim.exe", kReusedStartTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SnapshotEntry entry = listed;
    entry.info.ExeName = c.exeName;
    entry.startTime = c.startTime;
    EXPECT_EQ(SystemProcessBackend().TerminateProcess(entry), EndOutcome::AlreadyGone);
    EXPECT_TRUE(RunsOnFor(*victim, 1000));
  }

  // The same process in other letter case, and as listed: that one is terminated.
  SnapshotEntry otherCase = listed;
  otherCase.info.ExeName = "VICTIM.EXE";
  EXPECT_EQ(SystemProcessBackend().TerminateProcess(otherCase), EndOutcome::Terminated);
  ASSERT_TRUE(victim->WaitForExit());
  EXPECT_EQ(victim->ExitCode(), 0u);
}

// Makes Wine hand `pid` out to the next process or thread made. Process and thread ids
// come from one table, and once enough are free Wine hands the freed ones out again, in
// the order they were freed. Threads of this program that start and end at once walk
// that order: first until one gets `pid` (freed again at its end, after the ids now
// free), then once more to count the ids ahead of it, then that many more. False when
// `pid` never comes round.
DWORD WINAPI EndAtOnce(void*) {
  return 0;
}

bool MakePidNext(DWORD pid) {
  constexpr std::size_t kMaxThreads = 200'000;
  const auto briefThread = []() -> DWORD {
    DWORD id = 0;
    const UniqueHandle thread(::CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, &id));
    if (!thread) return 0;
    ::WaitForSingleObject(thread.get(), INFINITE);
    return id;
  };
  std::size_t made = 0;
  while (briefThread() != pid) {
    if (++made > kMaxThreads) return false;
  }
  std::size_t ahead = 0;
  while (briefThread() != pid) {
    if (++ahead > kMaxThreads) return false;
  }
  for (std::size_t i = 0; i < ahead; ++i) briefThread();
  return true;
}

TEST(WindowsKillIdentity, AnEndedProcessIsNotTerminatedThroughItsOldEntry) {
  // Wine keeps an ended process's object (and so its PID) openable for a while after its
  // last handle here is closed; terminating it must not be reported as done.
  auto victim = Start(VictimPath());
  ASSERT_TRUE(victim);
  const SnapshotEntry listed = ListedEntryOf(victim->pid());
  ASSERT_EQ(listed.info.ProcessID, victim->pid());
  ASSERT_TRUE(::TerminateProcess(victim->handle(), 7));
  ASSERT_TRUE(victim->WaitForExit());
  const DWORD pid = victim->pid();
  victim.reset();
  ASSERT_TRUE(WaitUntilNotListed(pid));
  // The old PID handed to a new victim, then the old entry must not reach it.
  std::optional<Child> other;
  for (int attempt = 0; attempt < 3 && !(other && other->pid() == pid); ++attempt) {
    if (!MakePidNext(pid)) break;
    other.reset();  // ends the victim that got another PID
    other = Start(VictimPath());
    ASSERT_TRUE(other);
  }
  if (!other || other->pid() != pid) {
    GTEST_SKIP() << "SKIPPED: Wine did not hand PID " << pid << " out again";
  }
  ASSERT_NE(RunningProcessCreationTime(pid), listed.startTime);
  EXPECT_EQ(SystemProcessBackend().TerminateProcess(listed), EndOutcome::AlreadyGone);
  EXPECT_TRUE(RunsOnFor(*other, 1000));
}

// --- service fallback ------------------------------------------------------------------

bool WaitForServiceState(SC_HANDLE service, DWORD state) {
  for (auto waited = 0ms; waited < std::chrono::milliseconds(kWaitMs); waited += 100ms) {
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == state) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void StopAndDeleteService(SC_HANDLE service) {
  SERVICE_STATUS status{};
  if (::QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
    ::ControlService(service, SERVICE_CONTROL_STOP, &status);
    WaitForServiceState(service, SERVICE_STOPPED);
  }
  ::DeleteService(service);
}

// A real Win32 service run by a copy of this program named after it; stopped and
// deleted at the end, whatever the test did.
class TestService {
 public:
  explicit TestService(const std::string& name) : name_(name), exe_(name + ".exe") {
    manager_.reset(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager_ || !exe_.copied()) return;
    // A service left over by an aborted earlier run.
    if (UniqueServiceHandle old(::OpenServiceA(manager_.get(), name.c_str(), SERVICE_ALL_ACCESS));
        old) {
      StopAndDeleteService(old.get());
    }
    const std::string binary = "\"" + exe_.path() + "\" --service " + name;
    service_.reset(::CreateServiceA(manager_.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                    SERVICE_ERROR_IGNORE, binary.c_str(), nullptr, nullptr, nullptr,
                                    nullptr, nullptr));
  }
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;
  ~TestService() {
    if (service_) StopAndDeleteService(service_.get());
  }

  bool created() const { return static_cast<bool>(service_); }
  SC_HANDLE handle() const { return service_.get(); }

  // The first start in a fresh Wine prefix may time out while Wine sets itself up.
  bool StartAndWaitUntilRunning() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (::StartServiceA(service_.get(), 0, nullptr) ||
          ::GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) {
        return WaitForServiceState(service_.get(), SERVICE_RUNNING);
      }
    }
    return false;
  }

 private:
  std::string name_;
  ExeCopy exe_;
  UniqueServiceHandle manager_;
  UniqueServiceHandle service_;
};

TEST(WindowsKillForcedTerminateFailure, StopsTheServiceNamedLikeTheExecutable) {
  TestService service("vvtestsvc");
  ASSERT_TRUE(service.created()) << "CreateServiceA failed: " << ::GetLastError();
  ASSERT_TRUE(service.StartAndWaitUntilRunning()) << "error " << ::GetLastError();

  TerminateAlwaysFailsBackend failing;
  ScopedBackend installed(failing);
  EXPECT_TRUE(KillProcessByName("vvtestsvc.exe"));
  EXPECT_TRUE(WaitForServiceState(service.handle(), SERVICE_STOPPED));
}

TEST(WindowsKillForcedTerminateFailure, WithoutSuchServiceReportsFalseAndLeavesTheProcess) {
  auto victim = Start(VictimPath());
  ASSERT_TRUE(victim);
  {
    const UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    ASSERT_TRUE(manager);
    const UniqueServiceHandle service(
        ::OpenServiceA(manager.get(), "victim", SERVICE_QUERY_STATUS));
    ASSERT_FALSE(service) << "a service named victim exists";
  }

  TerminateAlwaysFailsBackend failing;
  ScopedBackend installed(failing);
  EXPECT_FALSE(KillProcessByName("victim.exe"));
  EXPECT_TRUE(victim->Running());
}

// --- protected own name ----------------------------------------------------------------

TEST(WindowsProtectedNames, OwnExecutableNameIsProtectedUnderWhateverNameItRuns) {
  const std::string original = OwnName();
  ASSERT_FALSE(original.empty());
  EXPECT_FALSE(IsKillableProcess(original));
  EXPECT_TRUE(IsKillableProcess(FoldAtoZ(original)));  // compared with its letter case

  ExeCopy renamed("vvrenamed.exe");
  ASSERT_TRUE(renamed.copied());
  // The copy reports IsKillableProcess(original) in bit 0 and of its own name in bit 1.
  const DWORD code = RunToExit(renamed.path(), "--killable " + original + " vvrenamed.exe");
  EXPECT_EQ(code, 16u + 1u) << "expected: the original name killable, the new one protected";
}

// --- version resource and manifest -----------------------------------------------------

TEST(WindowsExeVersion, ReadsTheFixedFileVersion) {
  struct Case {
    std::string path;
    TExeVersion expected;
  };
  const Case cases[] = {
      {OwnExecutablePath(), vivuve::testing::BuildVersion()},  // the project version
      {VictimPath(), {0, 0, 0, 0}},                            // built without version information
      {OwnDirectory() + "no-such-file.exe", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const TExeVersion v = GetExeVersion(c.path);
    EXPECT_EQ(v, c.expected) << c.path << " gave " << v.Major << "." << v.Minor << "." << v.Release
                             << "." << v.Build;
  }
}

std::string VersionString(const std::vector<char>& info, const std::string& key) {
  void* value = nullptr;
  UINT length = 0;
  const std::string block = "\\StringFileInfo\\040904E4\\" + key;
  if (!::VerQueryValueA(info.data(), block.c_str(), &value, &length) || value == nullptr) {
    return "<missing>";
  }
  return std::string(static_cast<const char*>(value));
}

TEST(WindowsExeVersion, VersionTextsNameTheProductAndItsMaker) {
  const std::string path = OwnExecutablePath();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
  const std::string fileVersion = vivuve::testing::BuildVersionText();
  const std::pair<const char*, const char*> texts[] = {
      {"ProductVersion", "BETA29"},
      {"FileVersion", fileVersion.c_str()},  // the fixed file version, as text
      {"ProductName", "VivuVE"},
      {"CompanyName", "Dori.Brenvik"},
      {"FileDescription", "VivuVE process watcher"},
      {"OriginalFilename", "VivuVE.exe"},
  };
  for (const auto& [key, expected] : texts) EXPECT_EQ(VersionString(info, key), expected) << key;
}

TEST(WindowsManifest, AsksForAdministratorAndCommonControls6) {
  const HRSRC found = ::FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(found, nullptr) << "no RT_MANIFEST resource 1";
  const HGLOBAL loaded = ::LoadResource(nullptr, found);
  ASSERT_NE(loaded, nullptr);
  const std::string_view manifest(static_cast<const char*>(::LockResource(loaded)),
                                  ::SizeofResource(nullptr, found));
  using ::testing::HasSubstr;
  EXPECT_THAT(manifest, HasSubstr(R"(level="requireAdministrator")"));
  EXPECT_THAT(manifest, HasSubstr(R"(uiAccess="false")"));
  EXPECT_THAT(manifest, HasSubstr(R"(name="Microsoft.Windows.Common-Controls")"));
  EXPECT_THAT(manifest, HasSubstr(R"(version="6.0.0.0")"));
  EXPECT_THAT(manifest, HasSubstr(R"(publicKeyToken="6595b64144ccf1df")"));
}

TEST(WindowsMainIcon, HasThe32PixelPicture) {
  const HICON icon = static_cast<HICON>(
      ::LoadImageA(::GetModuleHandleA(nullptr), "MAINICON", IMAGE_ICON, 32, 32, 0));
  ASSERT_NE(icon, nullptr) << "no MAINICON icon resource";
  ICONINFO info{};
  ASSERT_TRUE(::GetIconInfo(icon, &info));
  BITMAP bitmap{};
  ::GetObjectA(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 32);
  EXPECT_EQ(bitmap.bmHeight, 32);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  ::DestroyIcon(icon);
}

// --- single instance -------------------------------------------------------------------

TEST(WindowsSingleInstance, AnotherProcessSeesTheMutexOnceItIsTaken) {
  const std::string name = "VivuVE-test-" + std::to_string(::GetCurrentProcessId());
  const std::string self = OwnExecutablePath();
  EXPECT_FALSE(IsAnotherInstanceRunning(name));
  EXPECT_EQ(RunToExit(self, "--probe-mutex " + name), 20u);

  EXPECT_TRUE(AcquireSingleInstance(name));
  EXPECT_TRUE(IsAnotherInstanceRunning(name));
  EXPECT_EQ(RunToExit(self, "--probe-mutex " + name), 21u);
  EXPECT_FALSE(AcquireSingleInstance(name)) << "it exists already";
}

}  // namespace

// --- the program's other roles ---------------------------------------------------------

namespace service {

std::string g_name;
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stopRequested = nullptr;

void Report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWaitHint = state == SERVICE_STOP_PENDING ? 5000 : 0;
  ::SetServiceStatus(g_status, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING);
    ::SetEvent(g_stopRequested);
  }
  return NO_ERROR;
}

void WINAPI Main(DWORD, LPSTR*) {
  g_status = ::RegisterServiceCtrlHandlerExA(g_name.c_str(), Control, nullptr);
  if (g_status == nullptr) return;
  Report(SERVICE_RUNNING);
  ::WaitForSingleObject(g_stopRequested, INFINITE);
  Report(SERVICE_STOPPED);
}

int Run(const char* name) {
  g_name = name;
  const UniqueHandle stopRequested(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  g_stopRequested = stopRequested.get();
  SERVICE_TABLE_ENTRYA table[] = {{g_name.data(), Main}, {nullptr, nullptr}};
  return ::StartServiceCtrlDispatcherA(table) ? 0 : 1;
}

}  // namespace service
}  // namespace vivuve

int main(int argc, char** argv) {
  using namespace vivuve;
  const std::string_view role = argc > 1 ? argv[1] : "";
  if (role == "--service" && argc > 2) return service::Run(argv[2]);
  if (role == "--killable" && argc > 3) {
    return 16 + (IsKillableProcess(argv[2]) ? 1 : 0) + (IsKillableProcess(argv[3]) ? 2 : 0);
  }
  if (role == "--probe-mutex" && argc > 2) return IsAnotherInstanceRunning(argv[2]) ? 21 : 20;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
