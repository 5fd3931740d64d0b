// The connector's socket filter, run by the kernel on a datagram socket that receives
// messages shaped as the connector sends them.
#include <gtest/gtest.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ConnectorEventFilter.h"
#include "UniqueFd.h"

namespace vivuve {
namespace {

// The filter is attached to the receiver only, so a datagram it rejects is dropped there while
// send still succeeds.
struct FilteredPair {
  UniqueFd sender;
  UniqueFd receiver;
};

// The filter reads the datagram from its first byte, so the messages must begin with the netlink
// header exactly as the connector's do. EXPECT rather than ASSERT is used because gtest's ASSERT
// macros only work in functions returning void.
FilteredPair PairFilteredBy(const std::vector<std::string>& names) {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
  FilteredPair pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
  const std::vector<sock_filter> code = BuildConnectorEventFilter(names);
  // sock_fprog counts instructions in an unsigned short; the vector must stay alive through the
  // setsockopt call.
  const sock_fprog program{static_cast<unsigned short>(code.size()),
                           const_cast<sock_filter*>(code.data())};
  EXPECT_EQ(
      ::setsockopt(pair.receiver.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program), 0)
      << std::strerror(errno);
  return pair;
}

// A connector message: netlink header, connector header, the event.
std::vector<char> Message(const proc_event& event) {
  // NLMSG_SPACE rounds up to netlink alignment, and the vector's zero fill keeps the padding bytes
  // zero.
  std::vector<char> buffer(NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_event)));
  auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
  // nlmsg_len holds the length without the trailing padding.
  header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event));
  header->nlmsg_type = NLMSG_DONE;
  auto* message = reinterpret_cast<cn_msg*>(NLMSG_DATA(header));
  message->id.idx = CN_IDX_PROC;
  message->id.val = CN_VAL_PROC;
  message->len = sizeof(proc_event);
  std::memcpy(message->data, &event, sizeof event);
  return buffer;
}

// Value-initialised, so every field but the kind is zero.
proc_event KindOnly(enum proc_event::what what) {
  proc_event event{};
  event.what = what;
  return event;
}

// pid equal to tgid marks the main thread. The copy stops one byte short of the comm array,
// keeping a terminating zero.
proc_event NameChange(int pid, int tgid, const std::string& comm) {
  proc_event event = KindOnly(proc_event::PROC_EVENT_COMM);
  event.event_data.comm.process_pid = pid;
  event.event_data.comm.process_tgid = tgid;
  std::memcpy(event.event_data.comm.comm, comm.data(),
              std::min(comm.size(), sizeof event.event_data.comm.comm - 1));
  return event;
}

// True when the message reached the receiver. The sender's datagram is queued (or
// dropped) before send() returns, so a non-blocking read tells.
bool Passes(FilteredPair& pair, const proc_event& event) {
  const std::vector<char> message = Message(event);
  EXPECT_EQ(::send(pair.sender.get(), message.data(), message.size(), 0),
            static_cast<ssize_t>(message.size()));
  char buffer[512];
  // MSG_DONTWAIT makes recv fail at once when the filter dropped the datagram, so nothing blocks.
  return ::recv(pair.receiver.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0;
}

TEST(ConnectorEventFilterTest, PassesExecsAndAMainThreadsNameChangeIntoAListedName) {
  // Names of 8 bytes, of more than 15 bytes, and of a single byte.
  const std::vector<std::string> listed = {"zzvvgame", "zzvvaveryverylongname", "x"};
  FilteredPair pair = PairFilteredBy(listed);
  struct Case {
    const char* what;
    proc_event event;
    bool passes;
  };
  // Exec and ptrace pass whatever the name. Fork, exit, uid, gid and sid are dropped. A name
  // change passes only from a main thread into an exact listed name; a prefix or a longer name
  // fails, and a long name matches by its first 15 bytes.
  const Case cases[] = {
      {"exec", KindOnly(proc_event::PROC_EVENT_EXEC), true},
      {"ptrace", KindOnly(proc_event::PROC_EVENT_PTRACE), true},
      {"fork", KindOnly(proc_event::PROC_EVENT_FORK), false},
      {"exit", KindOnly(proc_event::PROC_EVENT_EXIT), false},
      {"uid", KindOnly(proc_event::PROC_EVENT_UID), false},
      {"gid", KindOnly(proc_event::PROC_EVENT_GID), false},
      {"sid", KindOnly(proc_event::PROC_EVENT_SID), false},
      {"main thread into a listed name", NameChange(40, 40, "zzvvgame"), true},
      {"into the last listed name", NameChange(40, 40, "x"), true},
      {"a thread into a listed name", NameChange(41, 40, "zzvvgame"), false},
      {"into an unlisted name", NameChange(40, 40, "zzvvgamf"), false},
      {"into a listed name's start", NameChange(40, 40, "zzvvgam"), false},
      {"into a listed name and more", NameChange(40, 40, "zzvvgamez"), false},
      {"into a long listed name's first 15 bytes", NameChange(40, 40, "zzvvaveryverylo"), true},
  };
  // One socket pair serves all cases, as each passing datagram is read before the next is sent.
  for (const Case& c : cases) {
    EXPECT_EQ(Passes(pair, c.event), c.passes) << c.what;
  }
}

TEST(ConnectorEventFilterTest, WithNoNamesNoNameChangePassesAndWithTooManyEveryMainThreads) {
  FilteredPair none = PairFilteredBy({});
  EXPECT_FALSE(Passes(none, NameChange(40, 40, "anything")));
  EXPECT_TRUE(Passes(none, KindOnly(proc_event::PROC_EVENT_EXEC)));

  // kMaxConnectorFilterNames plus one names: beyond the limit the filter passes every main
  // thread's name change, while a thread's name change and fork stay dropped.
  std::vector<std::string> many;
  for (std::size_t i = 0; i <= kMaxConnectorFilterNames; ++i)
    many.push_back("n" + std::to_string(i));
  FilteredPair pair = PairFilteredBy(many);
  EXPECT_TRUE(Passes(pair, NameChange(40, 40, "unlisted")));
  EXPECT_FALSE(Passes(pair, NameChange(41, 40, "unlisted")));
  EXPECT_FALSE(Passes(pair, KindOnly(proc_event::PROC_EVENT_FORK)));
}

}  // namespace
}  // namespace vivuve
