// The Windows backend of process control: ToolHelp snapshots, identity-checked
// termination and the service control manager.
#include "ProcessBackendWindows.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "ExeVersion.h"
#include "NameRules.h"

namespace vivuve {

namespace {

// The ANSI layout of the snapshot entry: names are single-byte text.
static_assert(std::is_same_v<std::remove_extent_t<decltype(PROCESSENTRY32::szExeFile)>, CHAR>,
              "the ANSI PROCESSENTRY32 is needed");

using CreateSnapshotFn = HANDLE(WINAPI*)(DWORD flags, DWORD processId);
using ProcessWalkFn = BOOL(WINAPI*)(HANDLE snapshot, PROCESSENTRY32* entry);

struct ToolHelp {
  CreateSnapshotFn createSnapshot = nullptr;
  ProcessWalkFn first = nullptr;
  ProcessWalkFn next = nullptr;
};

template <typename Fn>
Fn LookUp(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  // Through void(*)(), the one function pointer type that GCC lets any other become.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// The ToolHelp operations are not bound at load time: they are looked up by name in the
// already loaded kernel32 on first use, once for the whole run.
const ToolHelp& ToolHelpFunctions() {
  static const ToolHelp functions = [] {
    const HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
    ToolHelp found;
    found.createSnapshot = LookUp<CreateSnapshotFn>(kernel32, "CreateToolhelp32Snapshot");
    found.first = LookUp<ProcessWalkFn>(kernel32, "Process32First");
    found.next = LookUp<ProcessWalkFn>(kernel32, "Process32Next");
    return found;
  }();
  return functions;
}

std::uint64_t FromFileTime(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

std::uint64_t SystemTimeNow() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return FromFileTime(now);
}

char FoldAsciiCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Windows file names ignore letter case, and the snapshot and the image path may spell
// the same file differently.
bool SameFileName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldAsciiCase(x) == FoldAsciiCase(y);
         });
}

// The creation time of a process opened with PROCESS_QUERY_LIMITED_INFORMATION.
std::optional<std::uint64_t> CreationTimeOf(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return FromFileTime(created);
}

// The start time a snapshot records for `pid`: its creation time, kUnknownStartTime
// when it cannot be asked, kReusedStartTime when the PID was taken over by a process
// created after the snapshot (`takenAfter`) was taken.
std::uint64_t RecordedStartTime(DWORD pid, std::uint64_t takenAfter) {
  const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return kUnknownStartTime;
  const std::optional<std::uint64_t> created = CreationTimeOf(process.get());
  if (!created) return kUnknownStartTime;
  return *created >= takenAfter ? kReusedStartTime : *created;
}

class ToolHelpSnapshot final : public ProcessSnapshot {
 public:
  ToolHelpSnapshot(UniqueHandle handle, const ToolHelp& functions, std::uint64_t takenAfter)
      : handle_(std::move(handle)), functions_(functions), takenAfter_(takenAfter) {
    buffer_.dwSize = sizeof(PROCESSENTRY32);
  }

  bool Next(SnapshotEntry& entry) override {
    const ProcessWalkFn read = firstRead_ ? functions_.first : functions_.next;
    const bool first = firstRead_;
    firstRead_ = false;
    if (read == nullptr || !read(handle_.get(), &buffer_)) return false;
    // Skip the first snapshot entry where it is the idle process (PID 0), which is no
    // process to act on. Wine lists no idle process: its first entry is a real one.
    if (first && buffer_.th32ProcessID == 0) return Next(entry);
    Report(entry);
    return true;
  }

 private:
  void Report(SnapshotEntry& entry) const {
    TProcInfo& info = entry.info;
    info.Size = buffer_.dwSize;
    info.ProcessID = buffer_.th32ProcessID;
    info.ParentProcessID = buffer_.th32ParentProcessID;
    info.BasePriority = static_cast<std::uint32_t>(buffer_.pcPriClassBase);
    info.ThreadCount = buffer_.cntThreads;
    info.ModuleID = buffer_.th32ModuleID;
    // szExeFile up to its first NUL, or all of it when there is none.
    const std::size_t length = ::strnlen(buffer_.szExeFile, sizeof buffer_.szExeFile);
    info.ExeName.assign(buffer_.szExeFile, length);
    entry.startTime = RecordedStartTime(info.ProcessID, takenAfter_);
  }

  UniqueHandle handle_;
  const ToolHelp& functions_;
  std::uint64_t takenAfter_;
  PROCESSENTRY32 buffer_{};
  bool firstRead_ = true;
};

}  // namespace

bool IsProcessTheOneListed(HANDLE process, const SnapshotEntry& entry) {
  // An ended process can still be opened while any handle to it is left: it is not the
  // running program the snapshot listed, and terminating it would "succeed" at nothing.
  DWORD exitCode = 0;
  if (!::GetExitCodeProcess(process, &exitCode) || exitCode != STILL_ACTIVE) return false;
  // The image the process runs must carry the name the snapshot listed.
  std::string path(32768, '\0');
  DWORD length = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameA(process, 0, path.data(), &length)) return false;
  path.resize(length);
  if (!SameFileName(FilePartOfWindowsPath(path), entry.info.ExeName)) return false;
  // A PID taken over after the snapshot belongs to a process created at another time.
  // Where the snapshot could not learn the creation time, the name check stands alone.
  if (entry.startTime == kUnknownStartTime) return true;
  return CreationTimeOf(process) == entry.startTime;
}

std::unique_ptr<ProcessSnapshot> WindowsProcessBackend::CreateSnapshot() {
  const ToolHelp& functions = ToolHelpFunctions();
  if (functions.createSnapshot == nullptr) return nullptr;
  // Read before the snapshot is taken: a process listed by it was created before this
  // moment, or at the very same tick.
  const std::uint64_t before = SystemTimeNow();
  UniqueHandle handle(functions.createSnapshot(TH32CS_SNAPPROCESS, 0));
  if (!handle) return nullptr;
  return std::make_unique<ToolHelpSnapshot>(std::move(handle), functions, before);
}

EndOutcome WindowsProcessBackend::TerminateProcess(const SnapshotEntry& entry) {
  // The identity check needs to read the image name and times, which the limited query
  // right allows wherever the terminate right is granted.
  const UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                                           FALSE, entry.info.ProcessID));
  if (!process) {
    // No process has that id any more; anything else (access denied) leaves it running.
    return ::GetLastError() == ERROR_INVALID_PARAMETER ? EndOutcome::AlreadyGone
                                                       : EndOutcome::Refused;
  }
  if (!IsProcessTheOneListed(process.get(), entry)) return EndOutcome::AlreadyGone;
  if (::TerminateProcess(process.get(), 0) != 0) return EndOutcome::Terminated;
  // It may have ended between the check and the call.
  DWORD exitCode = 0;
  if (::GetExitCodeProcess(process.get(), &exitCode) && exitCode != STILL_ACTIVE) {
    return EndOutcome::AlreadyGone;
  }
  return EndOutcome::Refused;
}

bool WindowsProcessBackend::StopService(const std::string& serviceName) {
  const UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  // Declared after the manager, so it is closed before it.
  const UniqueServiceHandle service(
      ::OpenServiceA(manager.get(), serviceName.c_str(), SERVICE_ALL_ACCESS));
  if (!service) return false;
  SERVICE_STATUS status{};
  ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);  // a refusal still counts
  return true;
}

std::string WindowsProcessBackend::OwnExecutableName() {
  return FilePartOfWindowsPath(OwnExecutablePath());
}

std::uint32_t WindowsProcessBackend::OwnProcessId() {
  return static_cast<std::uint32_t>(::GetCurrentProcessId());
}

const std::vector<std::string>& WindowsProcessBackend::PlatformProtectedNames() {
  static const std::vector<std::string> none;
  return none;
}

ProcessBackend& SystemProcessBackend() {
  static WindowsProcessBackend backend;
  return backend;
}

}  // namespace vivuve

namespace vivuve {

std::optional<std::uint64_t> RunningProcessCreationTime(std::uint32_t pid) {
  const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  DWORD exitCode = 0;
  if (!::GetExitCodeProcess(process.get(), &exitCode) || exitCode != STILL_ACTIVE) {
    return std::nullopt;
  }
  return CreationTimeOf(process.get());
}

}  // namespace vivuve
