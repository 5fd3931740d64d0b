// The single-instance guard on Windows: a named mutex, held until the process ends.
#include <windows.h>

#include "ProcessBackendWindows.h"
#include "SingleInstance.h"

namespace vivuve {

namespace {
constexpr DWORD kMutexAllAccess = 0x1F0001;  // MUTEX_ALL_ACCESS
}  // namespace

bool IsAnotherInstanceRunning(const std::string& name) {
  const UniqueHandle mutex(::OpenMutexA(kMutexAllAccess, FALSE, name.c_str()));
  return static_cast<bool>(mutex);
}

bool AcquireSingleInstance(const std::string& name) {
  // Held until the process ends: the system releases the mutex with the process.
  static std::vector<UniqueHandle> held;
  UniqueHandle mutex(::CreateMutexA(nullptr, FALSE, name.c_str()));
  const bool created = mutex && ::GetLastError() != ERROR_ALREADY_EXISTS;
  if (mutex) held.push_back(std::move(mutex));
  return created;
}

}  // namespace vivuve
