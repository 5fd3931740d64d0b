// Child processes of the Windows tests: started with CreateProcess, and terminated and
// waited for if they still run when the test is done with them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "ProcessBackendWindows.h"

namespace vivuve::testing {

inline constexpr DWORD kChildWaitMs = 60'000;  // generous: Wine starts processes slowly

class Child {
 public:
  Child(UniqueHandle process, DWORD pid) : process_(std::move(process)), pid_(pid) {}
  Child(Child&&) = default;
  Child& operator=(Child&&) = default;
  ~Child() {
    if (process_ && Running()) {
      ::TerminateProcess(process_.get(), 1);
      ::WaitForSingleObject(process_.get(), kChildWaitMs);
    }
  }

  DWORD pid() const { return pid_; }
  HANDLE handle() const { return process_.get(); }
  bool Running() const { return ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
  bool WaitForExit() const {
    return ::WaitForSingleObject(process_.get(), kChildWaitMs) == WAIT_OBJECT_0;
  }
  DWORD ExitCode() const {
    DWORD code = 0xFFFFFFFF;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  UniqueHandle process_;
  DWORD pid_;
};

inline std::optional<Child> Start(const std::string& exe, const std::string& arguments = {}) {
  std::string commandLine = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return std::nullopt;
  }
  UniqueHandle thread(info.hThread);
  return Child(UniqueHandle(info.hProcess), info.dwProcessId);
}

}  // namespace vivuve::testing
