// The single-instance guard on Windows: a named mutex, held until the process ends;
// beside it, a named event of the session on which the running instance takes show
// requests from later starts. Only the user the program runs as may set it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <string>
#include <vector>

#include "ProcessBackendWindows.h"
#include "SingleInstance.h"
#include "WindowsHandles.h"

namespace vivuve {

namespace {

constexpr DWORD kMutexAllAccess = 0x1F0001;  // MUTEX_ALL_ACCESS

// The show-request event of guard `name`, in the session's own name space.
std::string ShowRequestEventName(const std::string& name) {
  return "Local\\VivuVE-" + name + "-show";
}

// "D:P(A;;GA;;;<the user's SID>)": the user the program runs as, and nobody else.
std::string OnlyThisUserSecurity() {
  HANDLE rawToken = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken)) return {};
  const UniqueHandle token(rawToken);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size != 0 ? size : sizeof(TOKEN_USER));
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &size)) {
    return {};
  }
  char* sid = nullptr;
  if (!::ConvertSidToStringSidA(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid,
                                &sid)) {
    return {};
  }
  const UniqueLocalMemory<char> held(sid);
  return std::string("D:P(A;;GA;;;") + sid + ")";
}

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

void AskRunningInstanceToShow(const std::string& name) {
  // Opening it for setting fails for every user but the one it was made for.
  const UniqueHandle event(
      ::OpenEventA(EVENT_MODIFY_STATE, FALSE, ShowRequestEventName(name).c_str()));
  if (event) ::SetEvent(event.get());
}

struct ShowRequests::State {
  UniqueHandle event;
};

ShowRequests::ShowRequests(const std::string& name) : state_(std::make_unique<State>()) {
  const std::string security = OnlyThisUserSecurity();
  if (security.empty()) return;
  void* rawDescriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(security.c_str(), SDDL_REVISION_1,
                                                              &rawDescriptor, nullptr)) {
    return;
  }
  const UniqueLocalMemory<void> descriptor(rawDescriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  // Reset by Take, not by the wait that sees it set.
  UniqueHandle event(::CreateEventA(&attributes, TRUE, FALSE, ShowRequestEventName(name).c_str()));
  // One that somebody else made first is not taken: its owner could set it, and its
  // security is not ours.
  if (!event || ::GetLastError() == ERROR_ALREADY_EXISTS) return;
  state_->event = std::move(event);
}

ShowRequests::~ShowRequests() = default;

bool ShowRequests::Listening() const {
  return static_cast<bool>(state_->event);
}

std::intptr_t ShowRequests::WaitHandle() const {
  return reinterpret_cast<std::intptr_t>(state_->event.get());
}

bool ShowRequests::Take() {
  if (!state_->event) return false;
  const bool set = ::WaitForSingleObject(state_->event.get(), 0) == WAIT_OBJECT_0;
  ::ResetEvent(state_->event.get());
  return set;
}

}  // namespace vivuve
