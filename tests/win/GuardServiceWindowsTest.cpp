// The Windows system guard under Wine: who counts as an administrator, one pass by hand
// (an administrator's listed program spared, an ordinary user's ended), and the service
// itself installed, started, ending a listed program, stopped and removed through the
// real service control manager. Under Wine every process is an administrator's and no
// folder can be trusted, so the guard's test-only options stand in for an ordinary user
// and for names of a trusted policy file.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "GuardProcessBackendWindows.h"
#include "GuardService.h"
#include "ProcessBackendWindows.h"
#include "Sha256.h"
#include "TerminationLog.h"
#include "WindowsChildProcess.h"

namespace vivuve {
namespace {

using testing::Child;

constexpr char kListedName[] = "zzvvguardvictim.exe";

std::string OwnDirectory() {
  char path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, length);
  return dir.substr(0, dir.find_last_of("\\/") + 1);
}

// A folder of this test's own, removed with what is in it.
class TempFolder {
 public:
  TempFolder() {
    char base[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + "vvguard" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempFolder() {
    for (const std::string& file : files_) ::DeleteFileA(file.c_str());
    ::RemoveDirectoryA(path_.c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string Add(const std::string& name) {
    files_.push_back(path_ + "\\" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Runs vivuve-guard.exe with `arguments` and waits for its exit; its exit code, or
// nothing when it could not be started or did not end.
std::optional<DWORD> RunGuard(const std::string& arguments) {
  auto guard = testing::Start(VIVUVE_GUARD_EXE, arguments);
  if (!guard || !guard->WaitForExit()) return std::nullopt;
  return guard->ExitCode();
}

// The installed program takes none of the test options: the service command line that
// --install writes can never carry them.
TEST(WindowsGuardCommandLine, TheInstalledProgramRefusesTheTestOptions) {
  for (const char* arguments :
       {"--run-once --test-names zzvv.exe", "--install --test-ordinary-user S-1-5-21"}) {
    auto guard = testing::Start(VIVUVE_GUARD_RELEASE_EXE, arguments);
    ASSERT_TRUE(guard && guard->WaitForExit()) << arguments;
    EXPECT_EQ(guard->ExitCode(), 2u) << arguments;
  }
}

// A victim under the listed name, started, and running once it has said so.
class ListedVictim {
 public:
  explicit ListedVictim(TempFolder& folder) : exe_(folder.Add(kListedName)) {
    ::CopyFileA((OwnDirectory() + "victim.exe").c_str(), exe_.c_str(), FALSE);
    const std::string event = "vvguard-up-" + std::to_string(::GetCurrentProcessId());
    up_.reset(::CreateEventA(nullptr, TRUE, FALSE, event.c_str()));
    child_ = testing::Start(exe_, event);
    started_ = child_ && ::WaitForSingleObject(up_.get(), testing::kChildWaitMs) == WAIT_OBJECT_0;
  }
  bool started() const { return started_; }
  Child& child() { return *child_; }
  const std::string& exe() const { return exe_; }
  // Ended by someone else: the victim never ends by itself.
  bool Ended() const { return child_->WaitForExit(); }

 private:
  std::string exe_;
  UniqueHandle up_;
  std::optional<Child> child_;
  bool started_ = false;
};

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

TEST(WindowsGuardOwner, AdministratorsAndSystemAccountsAreSparedOrdinaryUsersAreNot) {
  const std::string user = "S-1-5-21-1-2-3-1001";
  const std::string users = "S-1-5-32-545";
  const std::string admins = "S-1-5-32-544";
  struct Case {
    const char* what;
    TokenAccount account;
    std::string ordinaryForTesting;
    bool administrator;
  };
  const std::vector<Case> cases = {
      {"ordinary user", {user, {users, "S-1-1-0"}}, "", false},
      {"administrator", {user, {users, admins}}, "", true},
      {"administrator named ordinary for tests", {user, {users, admins}}, user, false},
      {"another user named ordinary", {user, {users, admins}}, "S-1-5-21-9", true},
      {"LocalSystem", {"S-1-5-18", {}}, "", true},
      {"LocalService", {"S-1-5-19", {}}, "", true},
      {"NetworkService", {"S-1-5-20", {}}, "", true},
      {"service account", {"S-1-5-80-1-2-3-4-5", {users}}, "", true},
      {"no groups", {user, {}}, "", false},
      {"a SID that only begins like a system one", {"S-1-5-180", {users}}, "", false},
      {"a SID that only begins like Administrators", {user, {"S-1-5-32-5440"}}, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAdministratorAccount(c.account, c.ordinaryForTesting), c.administrator) << c.what;
  }
}

TEST(WindowsGuardOwner, TheTokenOfThisProcessIsReadAndUnderWineIsAnAdministrators) {
  const std::optional<TokenAccount> account = ReadProcessAccount(::GetCurrentProcess());
  ASSERT_TRUE(account);
  EXPECT_EQ(account->userSid.rfind("S-1-5-", 0), 0u) << account->userSid;
  EXPECT_EQ(CurrentUserSid(), account->userSid);
  EXPECT_TRUE(IsAdministratorAccount(*account));
  EXPECT_FALSE(IsAdministratorAccount(*account, account->userSid));
}

TEST(WindowsGuardRunOnce, SparesAnAdministratorsListedProgramAndEndsAnOrdinaryUsers) {
  TempFolder folder;
  ListedVictim victim(folder);
  ASSERT_TRUE(victim.started());
  const std::string common = "--run-once --config-dir " + Quoted(folder.path());

  // Listed, but an administrator's: the pass is over when the guard exits.
  ASSERT_EQ(RunGuard(common + " --test-names " + kListedName), 0u);
  EXPECT_TRUE(victim.child().Running());

  // Listed in a folder that cannot be trusted (under Wine the test's user owns it), for
  // an ordinary user: not ended either.
  {
    std::FILE* list = std::fopen(folder.Add("blacklist.lst").c_str(), "wb");
    ASSERT_NE(list, nullptr);
    std::fputs(kListedName, list);
    std::fclose(list);
  }
  const std::string ordinary = " --test-ordinary-user " + CurrentUserSid();
  ASSERT_EQ(RunGuard(common + ordinary), 0u);
  EXPECT_TRUE(victim.child().Running());

  // Listed, an ordinary user's: ended.
  ASSERT_EQ(RunGuard(common + ordinary + " --test-names other.exe," + kListedName), 0u);
  EXPECT_TRUE(victim.Ended());
}

// A rule by content ends an ordinary user's program whatever its name: here the
// victim's name is listed nowhere, only its content is.
TEST(WindowsGuardRunOnce, EndsAnOrdinaryUsersProgramByItsContent) {
  TempFolder folder;
  ListedVictim victim(folder);
  ASSERT_TRUE(victim.started());
  std::ifstream in(victim.exe(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  const std::string rule = "sha256:" + Sha256Hex(bytes);
  const std::string common = "--run-once --config-dir " + Quoted(folder.path());
  const std::string ordinary = " --test-ordinary-user " + CurrentUserSid();

  ASSERT_EQ(RunGuard(common + ordinary + " --test-names other.exe"), 0u);
  EXPECT_TRUE(victim.child().Running()) << "ended with no rule of its content";
  ASSERT_EQ(RunGuard(common + ordinary + " --test-names other.exe," + rule), 0u);
  EXPECT_TRUE(victim.Ended());
}

bool ServiceGone() {
  const UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    const UniqueServiceHandle service(
        ::OpenServiceA(manager.get(), kGuardServiceName, SERVICE_QUERY_STATUS));
    if (!service && ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return true;
    ::Sleep(100);
  }
  return false;
}

std::optional<DWORD> ServiceState() {
  const UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  const UniqueServiceHandle service(
      ::OpenServiceA(manager.get(), kGuardServiceName, SERVICE_QUERY_STATUS));
  SERVICE_STATUS status{};
  if (!service || !::QueryServiceStatus(service.get(), &status)) return std::nullopt;
  return status.dwCurrentState;
}

TEST(WindowsGuardService, InstalledAndStartedEndsAListedProgramThenStoppedAndRemoved) {
  ASSERT_EQ(RunGuard("--uninstall"), 0u);  // one left over by an aborted earlier run
  TempFolder folder;
  ASSERT_EQ(RunGuard("--install --config-dir " + Quoted(folder.path()) + " --test-ordinary-user " +
                     CurrentUserSid() + " --test-names " + kListedName),
            0u);
  EXPECT_EQ(ServiceState(), std::optional<DWORD>(SERVICE_RUNNING));

  // Started after the service: ended by one of its passes.
  ListedVictim victim(folder);
  ASSERT_TRUE(victim.started());
  EXPECT_TRUE(victim.Ended());

  // A service that did not stop makes --uninstall fail.
  EXPECT_EQ(RunGuard("--uninstall"), 0u);
  EXPECT_TRUE(ServiceGone());
  EXPECT_EQ(RunGuard("--uninstall"), 0u);  // nothing left to remove is no failure
}

// --- the event log source and the message table ----------------------------------------

constexpr char kGuardSourceKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\vivuve-guard";

// `path` as Windows spells it in full (the build gives it with forward slashes).
std::string FullPath(const std::string& path) {
  char full[MAX_PATH] = {};
  const DWORD length = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  return std::string(full, length);
}

bool SameText(const std::string& a, const std::string& b) {
  return ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
         CSTR_EQUAL;
}

struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// A value of the key under HKEY_LOCAL_MACHINE; nothing when the key or the value is not there.
std::optional<RegistryValue> ReadMachineValue(const char* key, const char* name) {
  RegistryValue value;
  DWORD size = 0;
  if (::RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type, nullptr,
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.data.resize(size);
  if (::RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type,
                     value.data.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.data.resize(size);
  return value;
}

bool MachineKeyExists(const char* key) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  ::RegCloseKey(opened);
  return true;
}

TEST(WindowsGuardEventSource, InstallRegistersTheGuardAsMessageFileAndUninstallRemovesIt) {
  ASSERT_EQ(RunGuard("--uninstall"), 0u);  // one left over by an aborted earlier run
  EXPECT_FALSE(MachineKeyExists(kGuardSourceKey));
  TempFolder folder;
  ASSERT_EQ(RunGuard("--install --config-dir " + Quoted(folder.path())), 0u);

  const std::optional<RegistryValue> file = ReadMachineValue(kGuardSourceKey, "EventMessageFile");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->type, static_cast<DWORD>(REG_EXPAND_SZ));
  const std::string path(reinterpret_cast<const char*>(file->data.data()));
  EXPECT_TRUE(SameText(path, FullPath(VIVUVE_GUARD_EXE))) << path;
  const std::optional<RegistryValue> types = ReadMachineValue(kGuardSourceKey, "TypesSupported");
  ASSERT_TRUE(types);
  EXPECT_EQ(types->type, static_cast<DWORD>(REG_DWORD));
  ASSERT_EQ(types->data.size(), sizeof(DWORD));
  DWORD typesValue = 0;
  std::memcpy(&typesValue, types->data.data(), sizeof typesValue);
  EXPECT_EQ(typesValue, 7u);

  EXPECT_EQ(RunGuard("--uninstall"), 0u);
  EXPECT_TRUE(ServiceGone());
  EXPECT_FALSE(MachineKeyExists(kGuardSourceKey));

  // A source left behind after its service went is removed by the next --uninstall.
  HKEY left = nullptr;
  ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kGuardSourceKey, 0, nullptr, 0, KEY_WRITE,
                              nullptr, &left, nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(left);
  EXPECT_EQ(RunGuard("--uninstall"), 0u);
  EXPECT_FALSE(MachineKeyExists(kGuardSourceKey));
}

// Each record is its text as the one insertion string; with the program's message table
// that text comes back whole and alone, with nothing put before it.
TEST(WindowsEventMessages, EveryEventIdOfBothProgramsReadsAsTheRecordsOwnText) {
  std::vector<std::string> programs = {VIVUVE_GUARD_EXE, VIVUVE_GUARD_RELEASE_EXE};
#ifdef VIVUVE_TRAY_EXE
  programs.push_back(VIVUVE_TRAY_EXE);
#endif
  TerminationRecord stop;
  stop.kind = TerminationRecordKind::ServiceStopRequest;
  stop.name = "zzvv \"quoted\" 100%.exe";
  stop.pid = 4242;
  stop.service = "zzvvservice";
  stop.succeeded = true;
  const std::string stopText = MessageText(stop) + "\r\nPROCESS_NAME=" + stop.name +
                               "\r\nPROCESS_PID=4242\r\nOUTCOME=" + OutcomeText(stop);
  struct Case {
    DWORD id;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1, "Terminated blacklisted process \"zzvv.exe\" (PID 7)\r\nPROCESS_NAME=zzvv.exe"},
      {2, stopText},
      {100, "started"},
      {100, "policy file refused: C:\\ProgramData\\VivuVE\\blacklist.lst: %1 is not trusted"},
  };
  for (const std::string& program : programs) {
    struct LibraryTraits : PointerTraits<std::remove_pointer_t<HMODULE>> {
      static void Close(HMODULE module) { ::FreeLibrary(module); }
    };
    const UniqueResource<LibraryTraits> module(
        ::LoadLibraryExA(FullPath(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(module) << program << ": error " << ::GetLastError();
    for (const Case& c : cases) {
      DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(c.text.c_str())};
      char* formatted = nullptr;
      const DWORD length = ::FormatMessageA(
          FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
              FORMAT_MESSAGE_ARGUMENT_ARRAY,
          module.get(), c.id, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
          reinterpret_cast<char*>(&formatted), 0, reinterpret_cast<va_list*>(arguments));
      const DWORD error = ::GetLastError();
      const std::string text = length > 0 ? std::string(formatted, length) : std::string();
      ::LocalFree(formatted);
      EXPECT_EQ(text, c.text) << program << ", event id " << c.id << ": error "
                              << (length > 0 ? 0 : error);
    }
  }
}

}  // namespace
}  // namespace vivuve
