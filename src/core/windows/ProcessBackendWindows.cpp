#include "ProcessBackendWindows.h"

#include <tlhelp32.h>

#include <cstring>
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

class ToolHelpSnapshot final : public ProcessSnapshot {
 public:
  ToolHelpSnapshot(UniqueHandle handle, const ToolHelp& functions)
      : handle_(std::move(handle)), functions_(functions) {
    buffer_.dwSize = sizeof(PROCESSENTRY32);
  }

  bool Next(SnapshotEntry& entry) override {
    const ProcessWalkFn read = firstRead_ ? functions_.first : functions_.next;
    firstRead_ = false;
    if (read == nullptr || !read(handle_.get(), &buffer_)) return false;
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
    entry.startTime = 0;
    return true;
  }

 private:
  UniqueHandle handle_;
  const ToolHelp& functions_;
  PROCESSENTRY32 buffer_{};
  bool firstRead_ = true;
};

}  // namespace

std::unique_ptr<ProcessSnapshot> WindowsProcessBackend::CreateSnapshot() {
  const ToolHelp& functions = ToolHelpFunctions();
  if (functions.createSnapshot == nullptr) return nullptr;
  UniqueHandle handle(functions.createSnapshot(TH32CS_SNAPPROCESS, 0));
  if (!handle) return nullptr;
  return std::make_unique<ToolHelpSnapshot>(std::move(handle), functions);
}

bool WindowsProcessBackend::TerminateProcess(const SnapshotEntry& entry) {
  const UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, entry.info.ProcessID));
  return process && ::TerminateProcess(process.get(), 0) != 0;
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

const std::vector<std::string>& WindowsProcessBackend::PlatformProtectedNames() {
  static const std::vector<std::string> none;
  return none;
}

ProcessBackend& SystemProcessBackend() {
  static WindowsProcessBackend backend;
  return backend;
}

}  // namespace vivuve
