// For tests under Wine on Linux: gives a file or folder to another Unix user with the
// system's chown, which Wine starts like any program. Wine reports a file of another
// Unix user as owned by the anonymous logon, and one of its own user's as the user's; it
// keeps no owner that a Windows program sets itself.
#pragma once

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <string>

namespace vivuve {

// Whether Wine reports the object at `path` as another account's.
inline bool OwnedByAnotherAccount(const std::wstring& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool anonymous = ::IsWellKnownSid(owner, WinAnonymousSid);
  ::LocalFree(descriptor);
  return anonymous;
}

// Changes the Unix owner of `path` to `uid` (0: the superuser, who runs the tests) and
// waits until Wine reports the change; false where this is not Wine on Linux run by the
// superuser. Wine gives no exit code of a Unix program, so the owner itself is awaited.
inline bool ChownUnderWine(const std::wstring& path, unsigned uid) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const FARPROC found =
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  // Through void*: a function pointer of another type, as GetProcAddress is used.
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(found));
  if (unixName == nullptr) return false;
  char* name = unixName(path.c_str());
  if (name == nullptr) return false;
  std::string command = "/bin/chown " + std::to_string(uid) + " \"" + name + "\"";
  ::HeapFree(::GetProcessHeap(), 0, name);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA("Z:\\bin\\chown", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    return false;
  }
  ::WaitForSingleObject(process.hProcess, 30000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  for (int i = 0; i < 300; ++i) {  // up to 30 s
    if (OwnedByAnotherAccount(path) == (uid != 0)) return true;
    ::Sleep(100);
  }
  return false;
}

}  // namespace vivuve
