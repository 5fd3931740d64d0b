#include "ConnectorEventFilter.h"

#include <arpa/inet.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ProcessNames.h"

namespace vivuve {

namespace {

// A connector message as the filter sees it: the event kind, and the fields of a name
// change, at their offsets after the netlink and connector headers. A filter loads words
// in network byte order.
constexpr std::uint32_t kEventBase = NLMSG_LENGTH(0) + sizeof(cn_msg);
constexpr std::uint32_t kWhatAt = kEventBase + offsetof(proc_event, what);
constexpr std::uint32_t kCommPidAt = kEventBase + offsetof(proc_event, event_data.comm.process_pid);
constexpr std::uint32_t kCommTgidAt =
    kEventBase + offsetof(proc_event, event_data.comm.process_tgid);
constexpr std::uint32_t kCommAt = kEventBase + offsetof(proc_event, event_data.comm.comm);
constexpr std::uint32_t kPassWhole = 0xFFFFFFFFu;

}  // namespace

std::vector<sock_filter> BuildConnectorEventFilter(const std::vector<std::string>& names) {
  const auto is = [](std::uint32_t what) { return htonl(what); };
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kWhatAt),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, is(proc_event::PROC_EVENT_COMM), 7, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, is(proc_event::PROC_EVENT_FORK), 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, is(proc_event::PROC_EVENT_EXIT), 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, is(proc_event::PROC_EVENT_UID), 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, is(proc_event::PROC_EVENT_GID), 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, is(proc_event::PROC_EVENT_SID), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0),           // dropped
      BPF_STMT(BPF_RET | BPF_K, kPassWhole),  // passed
      // A name change: only a main thread's names the process.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kCommPidAt),
      BPF_STMT(BPF_ST, 0),
      BPF_STMT(BPF_LDX | BPF_W | BPF_MEM, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kCommTgidAt),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  if (names.size() > kMaxConnectorFilterNames) {
    code.push_back(BPF_STMT(BPF_RET | BPF_K, kPassWhole));
    return code;
  }
  for (const std::string& name : names) {
    // The kernel's name: the first 15 bytes, padded with NUL bytes to 16.
    unsigned char comm[16] = {};
    std::memcpy(comm, name.data(), std::min<std::size_t>(name.size(), kKernelNameLength));
    for (std::uint32_t word = 0; word < 4; ++word) {
      const unsigned char* b = comm + 4 * word;
      const std::uint32_t value = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                  (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
      code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kCommAt + 4 * word));
      // Another word: on to the next name, (3 - word) pairs and the pass further on.
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0,
                              static_cast<std::uint8_t>(2 * (3 - word) + 1)));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, kPassWhole));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
  return code;
}

}  // namespace vivuve
