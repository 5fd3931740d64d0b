// Seccomp filters that stand in for a kernel without a feature: a program started under
// one finds fanotify missing (ENOSYS) or may not open a netlink socket (EPERM), as the
// system guard does on a kernel without permission events or without the process
// events connector. x86-64 only; elsewhere nothing is installed and the call says so.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vivuve::testing {

inline constexpr bool kCanRefuseSystemCalls =
#if defined(__x86_64__)
    true;
#else
    false;
#endif

struct SystemCallRefusals {
  bool fanotify = false;  // fanotify_init fails with ENOSYS
  bool netlink = false;   // socket(AF_NETLINK, ...) fails with EPERM
};

// Installs the filter in this process (and what it executes); false when it could not.
inline bool RefuseSystemCalls(SystemCallRefusals refusals) {
#if defined(__x86_64__)
  constexpr std::uint32_t kNr = offsetof(seccomp_data, nr);
  constexpr std::uint32_t kArch = offsetof(seccomp_data, arch);
  constexpr std::uint32_t kFirstArgument = offsetof(seccomp_data, args);
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr),
  };
  if (refusals.fanotify) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fanotify_init, 0, 1));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
  }
  if (refusals.netlink) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3));
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFirstArgument));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  (void)refusals;
  return false;
#endif
}

}  // namespace vivuve::testing
