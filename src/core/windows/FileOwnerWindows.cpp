// The owner of an open file or folder, compared with the user of the program's token and
// with the administrators' and the system's well-known accounts.
#include "FileOwnerWindows.h"

#include <aclapi.h>

#include <system_error>
#include <vector>

#include "ProcessBackendWindows.h"
#include "UniqueResource.h"
#include "WindowsHandles.h"

namespace vivuve {

namespace {

// The system category's message for a Win32 error code, used as the text of `reason`.
std::string Reason(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

}  // namespace

FileOwner OwnerOf(HANDLE handle, std::string& reason) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                         nullptr, nullptr, nullptr, &descriptor);
  // Frees the descriptor when the function returns, on every path; `owner` points into it, so the
  // descriptor must live until the comparisons at the end.
  const UniqueLocalMemory<void> held(descriptor);
  if (result != ERROR_SUCCESS || owner == nullptr) {
    // A call that succeeds but yields no owner still counts as a failure, reported as an invalid
    // security descriptor.
    reason = Reason(result != ERROR_SUCCESS ? result : ERROR_INVALID_SECURITY_DESCR);
    return FileOwner::Unknown;
  }

  HANDLE rawToken = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
    reason = Reason(::GetLastError());
    return FileOwner::Unknown;
  }
  const UniqueHandle token(rawToken);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size != 0 ? size : sizeof(TOKEN_USER));
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &size)) {
    reason = Reason(::GetLastError());
    return FileOwner::Unknown;
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  // The token's user is checked first: a program running as LocalSystem that finds a file owned by
  // LocalSystem gets User, not AdministratorsOrSystem.
  if (::EqualSid(owner, user->User.Sid)) return FileOwner::User;
  if (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
      ::IsWellKnownSid(owner, WinLocalSystemSid)) {
    return FileOwner::AdministratorsOrSystem;
  }
  return FileOwner::Other;
}

}  // namespace vivuve
