// The process backend of the Windows system guard: the system backend, except that the
// processes of administrators (and of the system's own accounts) are never ended, and no
// service is ever asked to stop. Who owns a process is read from its access token.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable next to windows.h
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ProcessBackend.h"
#include "SparingProcessBackend.h"

namespace vivuve {

// The account a process runs as, as its access token tells it: SIDs in string form.
struct TokenAccount {
  std::string userSid;                 // "S-1-5-21-..."
  std::vector<std::string> groupSids;  // every group of the token, enabled or deny-only
};

// True when the account is an administrator's or one of the system's own: LocalSystem,
// LocalService, NetworkService, a service's virtual account (NT SERVICE\...), or a token
// that holds the Administrators group in any state (a filtered token of an administrator
// who has not elevated still carries it, for deny only: the account is still one that
// may elevate at will, and an ordinary user's token never holds the group).
// `ordinaryUserSid`, where not empty, names a user counted as ordinary whatever the
// token's groups say: only for tests, under Wine, where every process is an
// administrator's.
bool IsAdministratorAccount(const TokenAccount& account, std::string_view ordinaryUserSid = {});

// The account of the token of `process` (opened with PROCESS_QUERY_LIMITED_INFORMATION);
// nullopt when the token cannot be read.
std::optional<TokenAccount> ReadProcessAccount(HANDLE process);

// The user SID of the running process, in string form; empty when it cannot be read.
std::string CurrentUserSid();

// Turns on SeDebugPrivilege in this process's token, where the token holds it (the
// guard's service account does): a process that denies the guard access in its own
// security descriptor cannot hide from it. False where it could not be turned on.
bool EnableDebugPrivilege();

class AdministratorSparingProcessBackend : public SparingProcessBackend {
 public:
  AdministratorSparingProcessBackend(ProcessBackend& inner, std::string ordinaryUserSid = {});

  // True when the process of `entry` is left alone: an administrator's, or no longer the
  // process the snapshot listed (gone, or its PID taken over). A process whose token
  // cannot be read is not spared: an ordinary user can deny others the reading of the
  // token of a process of theirs, and would hide from the guard that way.
  bool IsSpared(const SnapshotEntry& entry) const override;

 private:
  std::string ordinaryUserSid_;
};

}  // namespace vivuve
