// Administrators' processes kept out of every kill pass of the Windows system guard: the
// owner of each listed process is read from its token right before it would be ended.
#include "GuardProcessBackendWindows.h"

#include <sddl.h>

#include <algorithm>
#include <array>
#include <type_traits>

#include "ProcessBackendWindows.h"
#include "UniqueResource.h"

namespace vivuve {

namespace {

// Memory that ConvertSidToStringSidA hands out.
struct LocalMemoryTraits : PointerTraits<char> {
  static void Close(char* memory) { ::LocalFree(memory); }
};
using UniqueLocalText = UniqueResource<LocalMemoryTraits>;

constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
// LocalSystem, LocalService, NetworkService.
constexpr std::array<std::string_view, 3> kSystemAccountSids = {"S-1-5-18", "S-1-5-19", "S-1-5-20"};
// The virtual accounts of services (NT SERVICE\<name>).
constexpr std::string_view kServiceAccountPrefix = "S-1-5-80-";

std::string SidText(PSID sid) {
  char* text = nullptr;
  if (!::ConvertSidToStringSidA(sid, &text)) return {};
  const UniqueLocalText owned(text);
  return std::string(text);
}

// The variable-length token information of class `kind`, or nothing.
std::vector<unsigned char> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token, kind, buffer.data(), size, &size)) return {};
  return buffer;
}

}  // namespace

bool IsAdministratorAccount(const TokenAccount& account, std::string_view ordinaryUserSid) {
  if (!ordinaryUserSid.empty() && account.userSid == ordinaryUserSid) return false;
  if (std::find(kSystemAccountSids.begin(), kSystemAccountSids.end(), account.userSid) !=
      kSystemAccountSids.end()) {
    return true;
  }
  if (account.userSid.starts_with(kServiceAccountPrefix)) return true;
  return std::find(account.groupSids.begin(), account.groupSids.end(), kAdministratorsSid) !=
         account.groupSids.end();
}

std::optional<TokenAccount> ReadProcessAccount(HANDLE process) {
  HANDLE rawToken = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return std::nullopt;
  const UniqueHandle token(rawToken);

  const std::vector<unsigned char> user = TokenInformation(token.get(), TokenUser);
  if (user.size() < sizeof(TOKEN_USER)) return std::nullopt;
  TokenAccount account;
  account.userSid = SidText(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
  if (account.userSid.empty()) return std::nullopt;

  // Every group counts, whatever its attributes: a deny-only Administrators group still
  // says whose token it is.
  const std::vector<unsigned char> groups = TokenInformation(token.get(), TokenGroups);
  if (groups.size() < sizeof(TOKEN_GROUPS)) return std::nullopt;
  const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
  for (DWORD i = 0; i < list->GroupCount; ++i) {
    std::string sid = SidText(list->Groups[i].Sid);
    if (sid.empty()) return std::nullopt;
    account.groupSids.push_back(std::move(sid));
  }
  return account;
}

std::string CurrentUserSid() {
  const std::optional<TokenAccount> account = ReadProcessAccount(::GetCurrentProcess());
  return account ? account->userSid : std::string();
}

bool EnableDebugPrivilege() {
  HANDLE rawToken = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                          &rawToken)) {
    return false;
  }
  const UniqueHandle token(rawToken);
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!::LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &privileges.Privileges[0].Luid)) {
    return false;
  }
  // Succeeds without assigning a privilege the token lacks; the last error tells.
  if (!::AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr)) return false;
  return ::GetLastError() == ERROR_SUCCESS;
}

AdministratorSparingProcessBackend::AdministratorSparingProcessBackend(ProcessBackend& inner,
                                                                       std::string ordinaryUserSid)
    : SparingProcessBackend(inner), ordinaryUserSid_(std::move(ordinaryUserSid)) {}

bool AdministratorSparingProcessBackend::IsSpared(const SnapshotEntry& entry) const {
  // A process that cannot even be asked is gone, or one of the system's protected
  // processes, which nobody can end.
  const UniqueHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.info.ProcessID));
  if (!process) return true;
  // The owner is read on the handle the identity is checked on: a PID taken over by
  // another process after the snapshot is never judged by the newcomer's token.
  if (!IsProcessTheOneListed(process.get(), entry)) return true;
  const std::optional<TokenAccount> account = ReadProcessAccount(process.get());
  if (!account) return false;
  return IsAdministratorAccount(*account, ordinaryUserSid_);
}

}  // namespace vivuve
