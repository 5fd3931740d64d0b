// The guard's bus object on a private bus daemon configured like the system bus (its
// default deny policy and the guard's real policy file), driven in this process, with
// real clients in forked children as root and as the user nobody, each on a connection
// of its own. Every wait is for a line a client writes or for a condition, with a
// deadline as failure signal only.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "GuardBus.h"
#include "GuardPolicy.h"
#include "PrivateSystemBus.h"
#include "PrivateTmpfs.h"
#include "RealGuardProcess.h"
#include "RunUniqueNames.h"
#include "UniqueFd.h"
#ifdef VIVUVE_BINARY
#include "X11ServerView.h"
#endif

namespace vivuve {
namespace {

// A name of this run (see RunUniqueNames.h).
std::string N(std::string_view text) {
  return testing::RunUnique(text);
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr uid_t kDaemonUser = 1;  // a user with no list of its own in these tests
constexpr auto kDeadline = 30s;
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";

sd_bus* Connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// What a client sees of one call: "ok" or the error's name.
std::string Outcome(int r, const sd_bus_error& error) {
  if (r >= 0) return "ok";
  return error.name != nullptr ? error.name : std::string("errno ") + std::strerror(-r);
}

// The side of a client that runs in the forked child.
class Client {
 public:
  Client(std::string address, int toParent, int fromParent)
      : address_(std::move(address)), toParent_(toParent), fromParent_(fromParent) {}

  // A connection of its own; the first is opened at the start.
  sd_bus* Open() {
    sd_bus* bus = Connect(address_);
    if (bus == nullptr) {
      Say("no connection");
      ::_exit(3);
    }
    buses_.push_back(bus);
    return bus;
  }
  sd_bus* Bus() { return buses_.empty() ? Open() : buses_.front(); }

  std::string SetList(const std::vector<std::string>& names, sd_bus* bus = nullptr) {
    sd_bus_message* call = NewCall(bus, "SetUserBlacklist");
    AppendNames(call, names);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus != nullptr ? bus : Bus(), call, 0, &error, &reply);
    std::string outcome = Outcome(r, error);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return outcome;
  }

  // "mode system user", or the error's name.
  std::string Status() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(Bus(), kGuardBusName, kGuardObjectPath, kGuardInterface,
                                     "GetStatus", &error, &reply, "");
    std::string outcome = Outcome(r, error);
    const char* mode = nullptr;
    std::uint32_t system = 0;
    std::uint32_t user = 0;
    if (r >= 0 && sd_bus_message_read(reply, "suu", &mode, &system, &user) >= 0) {
      outcome = std::string(mode) + " " + std::to_string(system) + " " + std::to_string(user);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return outcome;
  }

  // Sends `count` calls, each with a list of one name (and `kept`, when given, in every
  // list), `window` at a time without waiting for the answers; "ok" when every one was
  // answered with success, else the first fault.
  std::string SetListsPipelined(int count, int window, const std::string& prefix,
                                const std::string& kept = {}) {
    std::string fault;
    int outstanding = 0;
    int sent = 0;
    const auto onReply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
      auto* self = static_cast<std::pair<std::string*, int*>*>(userdata);
      --*self->second;
      if (sd_bus_message_is_method_error(reply, nullptr) && self->first->empty()) {
        *self->first = sd_bus_message_get_error(reply)->name;
      }
      return 0;
    };
    std::pair<std::string*, int*> state{&fault, &outstanding};
    while (sent < count || outstanding > 0) {
      while (sent < count && outstanding < window) {
        sd_bus_message* call = NewCall(Bus(), "SetUserBlacklist");
        std::vector<std::string> names{prefix + std::to_string(sent)};
        if (!kept.empty()) names.push_back(kept);
        AppendNames(call, names);
        if (sd_bus_call_async(Bus(), nullptr, call, onReply, &state, 0) < 0) return "send failed";
        sd_bus_message_unref(call);
        ++sent;
        ++outstanding;
      }
      const int r = sd_bus_process(Bus(), nullptr);
      if (r < 0) return "connection lost";
      if (r == 0) sd_bus_wait(Bus(), UINT64_MAX);
    }
    return fault.empty() ? "ok" : fault;
  }

  // The warnings of GetStatus, joined by "; ", or the error's name.
  std::string Warnings() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(Bus(), kGuardBusName, kGuardObjectPath, kGuardInterface,
                                     "GetStatus", &error, &reply, "");
    std::string outcome = Outcome(r, error);
    if (r >= 0 && sd_bus_message_skip(reply, "suu") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
      outcome.clear();
      const char* text = nullptr;
      while (sd_bus_message_read_basic(reply, 's', &text) > 0) {
        outcome += (outcome.empty() ? "" : "; ") + std::string(text);
      }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return outcome;
  }

  // GetStatus with a file descriptor along: "ok" or the error's name.
  std::string StatusWithDescriptor(int fd) {
    sd_bus_message* call = NewCall(nullptr, "GetStatus");
    sd_bus_message_append(call, "h", fd);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(Bus(), call, 0, &error, &reply);
    std::string outcome = Outcome(r, error);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return outcome;
  }

  // Sends each list on `bus` without waiting for an answer, then waits for them all; the
  // outcomes in the order sent, joined by blanks.
  std::string SetListsBackToBack(sd_bus* bus, const std::vector<std::vector<std::string>>& lists) {
    std::vector<std::string> outcomes(lists.size());
    int outstanding = 0;
    struct Slot {
      std::string* outcome;
      int* outstanding;
    };
    std::vector<Slot> slots;
    slots.reserve(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
      sd_bus_message* call = NewCall(bus, "SetUserBlacklist");
      AppendNames(call, lists[i]);
      slots.push_back(Slot{&outcomes[i], &outstanding});
      const auto onReply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
        auto* slot = static_cast<Slot*>(userdata);
        --*slot->outstanding;
        *slot->outcome = sd_bus_message_is_method_error(reply, nullptr)
                             ? sd_bus_message_get_error(reply)->name
                             : "ok";
        return 0;
      };
      if (sd_bus_call_async(bus, nullptr, call, onReply, &slots.back(), 0) < 0)
        return "send failed";
      sd_bus_message_unref(call);
      ++outstanding;
    }
    while (outstanding > 0) {
      const int r = sd_bus_process(bus, nullptr);
      if (r < 0) return "connection lost";
      if (r == 0) sd_bus_wait(bus, UINT64_MAX);
    }
    std::string joined;
    for (const std::string& outcome : outcomes) joined += (joined.empty() ? "" : " ") + outcome;
    return joined;
  }

  // Asks for the name itself: "ok" when granted, else the error's name.
  std::string RequestGuardName() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(Bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "RequestName", &error, &reply, "su",
                                     kGuardBusName, 4u /* do not queue */);
    std::string outcome = Outcome(r, error);
    std::uint32_t result = 0;
    if (r >= 0 && sd_bus_message_read(reply, "u", &result) >= 0 && result != 1) {
      outcome = "not primary owner: " + std::to_string(result);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return outcome;
  }

  // From now on the guard's Refused signals addressed to this connection are kept.
  void ListenForRefused() {
    const std::string rule = std::string("type='signal',interface='") + kGuardInterface +
                             "',member='" + kGuardRefusedSignal + "'";
    const auto onSignal = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
      const char* name = nullptr;
      const char* source = nullptr;
      if (sd_bus_message_read(m, "ss", &name, &source) >= 0) {
        static_cast<std::vector<std::string>*>(userdata)->push_back(std::string(name) + " " +
                                                                    source);
      }
      return 0;
    };
    if (sd_bus_add_match(Bus(), nullptr, rule.c_str(), onSignal, &refused_) < 0) ::_exit(6);
  }

  // The first Refused signal this connection got: "name source", or "none" at the
  // deadline.
  std::string NextRefused() {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (refused_.empty() && std::chrono::steady_clock::now() < until) {
      const int r = sd_bus_process(Bus(), nullptr);
      if (r < 0) return "connection lost";
      if (r == 0) sd_bus_wait(Bus(), 100'000);
    }
    return refused_.empty() ? "none" : refused_.front();
  }

  void Say(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(toParent_, text.data(), text.size());
  }

  // Waits for the parent to let it go on.
  void WaitGo() {
    char byte = 0;
    if (::read(fromParent_, &byte, 1) != 1) ::_exit(4);
  }

 private:
  sd_bus_message* NewCall(sd_bus* bus, const char* member) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus != nullptr ? bus : Bus(), &call, kGuardBusName,
                                       kGuardObjectPath, kGuardInterface, member) < 0) {
      ::_exit(5);
    }
    return call;
  }

  static void AppendNames(sd_bus_message* call, const std::vector<std::string>& names) {
    sd_bus_message_open_container(call, 'a', "s");
    for (const std::string& name : names) sd_bus_message_append_basic(call, 's', name.c_str());
    sd_bus_message_close_container(call);
  }

  std::string address_;
  int toParent_;
  int fromParent_;
  std::vector<sd_bus*> buses_;  // left to _exit: the connections end with the process
  std::vector<std::string> refused_;
};

// The guard's bus object and its policy, run by the test's own loop.
class GuardBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the clients run as root and as nobody";
    const std::string problem = daemon_.Start();
    ASSERT_TRUE(problem.empty()) << problem;
  }

  void TearDown() override { children_.clear(); }

  void OpenGuard() {
    guard_ = std::make_unique<GuardBus>(policy_, [] { return std::string("permission-events"); });
    ASSERT_TRUE(guard_->Open(daemon_.Address()));
    ASSERT_TRUE(PumpUntil([&] { return guard_->Ready(); })) << "the guard never owned its name";
  }

  // Runs the guard's side until `done`, or the deadline (false then). `fd` (when not -1)
  // ends the wait too when it becomes readable.
  bool PumpUntil(const std::function<bool()>& done, int fd = -1) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      int timeout = static_cast<int>(left.count());
      pollfd fds[2] = {{-1, 0, 0}, {fd, POLLIN, 0}};
      if (guard_) {
        fds[0] = {guard_->Descriptor(), guard_->Events(), 0};
        const int busTimeout = guard_->TimeoutMs();
        if (busTimeout >= 0 && busTimeout < timeout) timeout = busTimeout;
      }
      ::poll(fds, 2, timeout);
      if (guard_) guard_->Process(16);
      if (fd >= 0 && fds[1].revents != 0) return true;
    }
    return true;
  }

  struct Child {
    testing::ChildProcess process;
    UniqueFd lines;  // what the child says, a line at a time
    UniqueFd go;     // a byte lets it go on
    std::string buffered;
  };

  // Starts a client as `uid`; returns its index.
  std::size_t StartClient(uid_t uid, const std::function<void(Client&)>& body) {
    int toParent[2];
    int fromParent[2];
    EXPECT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(fromParent, O_CLOEXEC), 0);
    testing::ChildProcess process = testing::ChildProcess::Fork([&] {
      ::close(toParent[0]);
      ::close(fromParent[1]);
      testing::BecomeUser(uid);
      Client client(daemon_.Address(), toParent[1], fromParent[0]);
      body(client);
      client.Say("end");
      return 0;
    });
    ::close(toParent[1]);
    ::close(fromParent[0]);
    Child child;
    child.process = std::move(process);
    child.lines.reset(toParent[0]);
    child.go.reset(fromParent[1]);
    children_.push_back(std::move(child));
    return children_.size() - 1;
  }

  // The next line client `index` says, while the guard runs; nullopt at the deadline or
  // when the client ended without a line.
  std::optional<std::string> NextLine(std::size_t index) {
    Child& child = children_[index];
    while (true) {
      const std::size_t end = child.buffered.find('\n');
      if (end != std::string::npos) {
        std::string line = child.buffered.substr(0, end);
        child.buffered.erase(0, end + 1);
        return line;
      }
      if (!PumpUntil([] { return false; }, child.lines.get())) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(child.lines.get(), chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      child.buffered.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void Go(std::size_t index) {
    char byte = 1;
    ASSERT_EQ(::write(children_[index].go.get(), &byte, 1), 1);
  }

  // Waits for the client to end (the guard runs meanwhile); its wait status.
  std::optional<int> Reap(std::size_t index) {
    Child& child = children_[index];
    // A pidfd becomes readable when the process ends.
    UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, child.process.pid(), 0)));
    if (!exited.valid() || !PumpUntil([] { return false; }, exited.get())) return std::nullopt;
    return child.process.Ended(kDeadline);
  }

  void Kill(std::size_t index) {
    ::kill(children_[index].process.pid(), SIGKILL);
    EXPECT_TRUE(Reap(index));
  }

  bool Refused(const std::string& name, uid_t uid) {
    return policy_.Decide(name, uid) != GuardVerdict::Allow;
  }

  testing::PrivateSystemBus daemon_{VIVUVE_GUARD_BUS_POLICY};
  GuardPolicy policy_;
  std::unique_ptr<GuardBus> guard_;
  std::vector<Child> children_;
};

TEST(GuardUserNameTest, NamesAFileListCannotHoldAreRefused) {
  struct Case {
    std::string name;
    bool good;
  };
  const std::vector<Case> cases = {
      {N("zzvvgood"), true},
      {std::string(255, 'x'), true},
      {"svchost.exe", true},
      {"", false},
      {std::string(256, 'x'), false},
      {"a/b", false},
      {N("/usr/bin/zzvv"), false},
      {std::string("a\0b", 3), false},
      {"a\rb", false},
      {"a\nb", false},
      {N("zzvv\r\n"), false},
      {".", false},
      {"..", false},
      {"...", true},
      {N(" zzvv"), false},
      {N("zzvv "), false},
      {"zz vv", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GuardUserNameProblem(c.name).empty(), c.good)
        << "name of " << c.name.size() << " bytes";
  }
}

// Only root owns the name; an ordinary user asking for it is refused by the policy file,
// not merely beaten to it.
TEST_F(GuardBusTest, OnlyRootMayOwnTheName) {
  const std::size_t nobody = StartClient(kNobody, [](Client& c) { c.Say(c.RequestGuardName()); });
  EXPECT_EQ(NextLine(nobody), "org.freedesktop.DBus.Error.AccessDenied");
  const std::size_t root = StartClient(0, [](Client& c) { c.Say(c.RequestGuardName()); });
  EXPECT_EQ(NextLine(root), "ok");
}

// Each bad list is an error and leaves the caller's list as it was; the most names one
// list may hold are taken.
TEST_F(GuardBusTest, BadListsRefusedAndChangeNothing) {
  OpenGuard();
  std::vector<std::string> tooMany;
  for (int i = 0; i < 4097; ++i) tooMany.push_back(N("zzvvmany") + std::to_string(i));
  const std::vector<std::string> most(tooMany.begin(), tooMany.begin() + 4096);
  const std::vector<std::vector<std::string>> bad = {
      tooMany,
      {N("zzvvother"), std::string(256, 'x')},
      {N("zzvvother"), ""},
      {N("zzvvother"), "a/b"},
      {N("zzvvother"), "a\rb"},
      {N("zzvvother"), "a\nb"},
  };
  const std::size_t client = StartClient(kNobody, [&](Client& c) {
    c.Say(c.SetList({N("zzvvgood")}));
    c.WaitGo();
    for (const auto& names : bad) {
      c.Say(c.SetList(names));
      c.WaitGo();
    }
    c.Say(c.SetList(most));
    c.Say(c.Status());
    c.WaitGo();
  });
  ASSERT_EQ(NextLine(client), "ok");
  ASSERT_TRUE(Refused(N("zzvvgood"), kNobody));
  Go(client);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE("bad list " + std::to_string(i));
    EXPECT_EQ(NextLine(client), kInvalidArgs);
    EXPECT_TRUE(Refused(N("zzvvgood"), kNobody)) << "the list in force was dropped";
    EXPECT_FALSE(Refused(N("zzvvother"), kNobody));
    EXPECT_FALSE(Refused(N("zzvvmany0"), kNobody));
    EXPECT_EQ(policy_.UserCount(), 1u);
    Go(client);
  }
  EXPECT_EQ(NextLine(client), "ok");
  EXPECT_EQ(NextLine(client), "permission-events 0 4096");
  EXPECT_TRUE(Refused(N("zzvvmany4095"), kNobody));
  EXPECT_FALSE(Refused(N("zzvvgood"), kNobody));
}

// A list refuses its names for its user's execs only, counts in the status, is the union
// with the user's other connections, and goes with the connection that set it: one that
// ends and one that is killed.
TEST_F(GuardBusTest, ListsAreTheCallersOwnAndLeaveWithTheirConnection) {
  policy_.SetSystemNames({N("zzvvsystem")});
  OpenGuard();
  const auto listing = [](const std::string& name) {
    return [name](Client& c) {
      c.Say(c.SetList({name}));
      c.Say(c.Status());
      c.WaitGo();
    };
  };
  const std::size_t first = StartClient(kNobody, listing(N("zzvvfirst")));
  ASSERT_EQ(NextLine(first), "ok");
  EXPECT_EQ(NextLine(first), "permission-events 1 1");
  EXPECT_TRUE(Refused(N("zzvvfirst"), kNobody));
  EXPECT_FALSE(Refused(N("zzvvfirst"), 0));
  EXPECT_FALSE(Refused(N("zzvvfirst"), kDaemonUser));

  const std::size_t second = StartClient(kNobody, listing(N("zzvvsecond")));
  ASSERT_EQ(NextLine(second), "ok");
  EXPECT_EQ(NextLine(second), "permission-events 1 2");
  const std::size_t root = StartClient(0, listing(N("zzvvroot")));
  ASSERT_EQ(NextLine(root), "ok");
  EXPECT_EQ(NextLine(root), "permission-events 1 3");
  EXPECT_TRUE(Refused(N("zzvvfirst"), kNobody));
  EXPECT_TRUE(Refused(N("zzvvsecond"), kNobody));
  EXPECT_FALSE(Refused(N("zzvvroot"), 0)) << "root is never refused";
  EXPECT_FALSE(Refused(N("zzvvroot"), kNobody)) << "root's list reached another user";
  // Another user learns nothing of the others' lists, not even how long they are.
  const std::size_t stranger = StartClient(kDaemonUser, [](Client& c) { c.Say(c.Status()); });
  EXPECT_EQ(NextLine(stranger), "permission-events 1 0");

  Go(first);
  EXPECT_EQ(NextLine(first), "end");
  ASSERT_TRUE(Reap(first));
  EXPECT_TRUE(PumpUntil([&] { return !Refused(N("zzvvfirst"), kNobody); }))
      << "the list outlived its connection";
  EXPECT_TRUE(Refused(N("zzvvsecond"), kNobody));

  Kill(second);
  EXPECT_TRUE(PumpUntil([&] { return !Refused(N("zzvvsecond"), kNobody); }))
      << "the list outlived its killed connection";
  EXPECT_TRUE(PumpUntil([&] { return guard_->ListConnections() == 1; }));
  Kill(root);
  EXPECT_TRUE(
      PumpUntil([&] { return policy_.UserCount() == 0 && guard_->ListConnections() == 0; }));
  EXPECT_TRUE(Refused(N("zzvvsystem"), kNobody));
}

// A guard that cannot refuse starts declines every list, so that the caller keeps
// ending its listed programs itself; dropping a list and asking the status still work.
TEST_F(GuardBusTest, GuardWithoutPermissionEventsDeclinesLists) {
  guard_ = std::make_unique<GuardBus>(policy_, [] { return std::string("connector"); });
  ASSERT_TRUE(guard_->Open(daemon_.Address()));
  ASSERT_TRUE(PumpUntil([&] { return guard_->Ready(); })) << "the guard never owned its name";
  const std::size_t client = StartClient(kNobody, [](Client& c) {
    c.Say(c.SetList({N("zzvvdeclined")}));
    c.Say(c.SetList({}));
    c.Say(c.Status());
  });
  EXPECT_EQ(NextLine(client), kGuardErrorCannotRefuseStarts);
  EXPECT_EQ(NextLine(client), "ok");
  EXPECT_EQ(NextLine(client), "connector 0 0");
  EXPECT_FALSE(Refused(N("zzvvdeclined"), kNobody));
  EXPECT_EQ(guard_->ListConnections(), 0u);
}

// A caller in a loop keeps one list: every call answered, the last list in force. One
// user's connections with lists are bounded, and an empty list frees a place.
TEST_F(GuardBusTest, CallsInALoopStayBounded) {
  OpenGuard();
  const std::size_t looper = StartClient(kNobody, [](Client& c) {
    c.Say(c.SetListsPipelined(1000, 50, N("zzvvloop")));
    c.Say(c.Status());
    c.WaitGo();
  });
  EXPECT_EQ(NextLine(looper), "ok");
  EXPECT_EQ(NextLine(looper), "permission-events 0 1");
  EXPECT_EQ(guard_->ListConnections(), 1u);
  EXPECT_TRUE(Refused(N("zzvvloop999"), kNobody));
  EXPECT_FALSE(Refused(N("zzvvloop998"), kNobody));

  // The looper's list counts among nobody's connections with lists.
  const std::size_t many = StartClient(kNobody, [](Client& c) {
    std::vector<sd_bus*> buses;
    for (std::size_t i = 0; i + 1 < kGuardMaxListConnectionsPerUser; ++i) buses.push_back(c.Open());
    std::string outcomes;
    for (sd_bus* bus : buses) outcomes += c.SetList({N("zzvvmany")}, bus) == "ok" ? "." : "x";
    c.Say(outcomes);
    sd_bus* extra = c.Open();
    c.Say(c.SetList({N("zzvvextra")}, extra));
    // Two calls of a new connection before its user is known: neither may say success
    // while its list is not held.
    c.Say(c.SetListsBackToBack(c.Open(), {{N("zzvvfirstcall")}, {N("zzvvsecondcall")}}));
    c.Say(c.SetList({}, buses.front()));
    c.Say(c.SetList({N("zzvvextra")}, extra));
    c.WaitGo();
  });
  EXPECT_EQ(NextLine(many), std::string(kGuardMaxListConnectionsPerUser - 1, '.'));
  EXPECT_EQ(NextLine(many), kLimitsExceeded);
  EXPECT_EQ(NextLine(many), std::string(kLimitsExceeded) + " " + kLimitsExceeded);
  EXPECT_FALSE(Refused(N("zzvvfirstcall"), kNobody));
  EXPECT_FALSE(Refused(N("zzvvsecondcall"), kNobody));
  EXPECT_EQ(NextLine(many), "ok");
  EXPECT_EQ(NextLine(many), "ok");
  EXPECT_TRUE(Refused(N("zzvvextra"), kNobody));
  EXPECT_EQ(guard_->ListConnections(), kGuardMaxListConnectionsPerUser);
  // Another user is not held back by nobody's.
  const std::size_t other = StartClient(kDaemonUser, [](Client& c) {
    c.Say(c.SetList({N("zzvvd")}));
    c.WaitGo();
  });
  EXPECT_EQ(NextLine(other), "ok");
  EXPECT_TRUE(Refused(N("zzvvd"), kDaemonUser));
}

// Runs `path` as `uid` with one argument; 0 when it ran and exited with 0, else the errno
// of its exec (or -1 when it ran and failed).
int ExecAs(uid_t uid, const std::string& path, const std::string& argument) {
  const testing::ExecResult result = testing::RunAs(uid, path, {argument}, kDeadline);
  if (result.execErrno != 0) return result.execErrno;
  return testing::RanAndSucceeded(result) ? 0 : -1;
}

// The real guard with the bus: in a mount namespace of the test's own, it marks only a
// private tmpfs, and takes nobody's list from a client on the private bus.
class GuardBusExecTest : public GuardBusTest {
 protected:
  void SetUp() override {
    GuardBusTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string problem = tmpfs_.Mount("vivuve-bus-exec", "mode=0755,size=16m");
    if (problem.empty()) problem = tmpfs_.ExecPermissionEventsProblem();
    if (!problem.empty()) GTEST_SKIP() << problem;
    root_ = tmpfs_.path();
    fs::create_directories(root_ + "/conf");
    std::ofstream(root_ + "/conf/blacklist.lst").close();
    ::chmod((root_ + "/conf").c_str(), 0755);
    ::chmod((root_ + "/conf/blacklist.lst").c_str(), 0644);
    ::mkdir((root_ + "/out").c_str(), 0777);
    ::chmod((root_ + "/out").c_str(), 0777);
  }

  void TearDown() override {
    realGuard_.Stop();
    GuardBusTest::TearDown();
    tmpfs_.Unmount();
  }

  // A copy of touch at `name` on the tmpfs: when it runs, it makes the file it is given.
  std::string CopyTouch(const std::string& name) {
    const std::string program = root_ + "/" + name;
    fs::copy_file("/usr/bin/touch", program);
    ::chmod(program.c_str(), 0755);
    return program;
  }

  // Starts the guard; true once it says it is ready and owns its name.
  bool StartGuard() {
    testing::GuardRunOptions options;
    options.busAddress = daemon_.Address();
    return realGuard_.Start(root_ + "/conf", root_, options);
  }

  std::optional<std::string> WaitForGuardLine(const std::string& prefix) {
    return realGuard_.WaitForLine(prefix);
  }

  std::optional<unsigned long long> GuardCount(const std::string& key) {
    return realGuard_.Count(key);
  }

  testing::PrivateTmpfs tmpfs_;
  std::string root_;
  testing::RealGuardProcess realGuard_{VIVUVE_GUARD_BINARY, kDeadline};
};

using testing::CommandOutput;

// Runs `vivuve-guard ARGS...` as `uid` and reads all it prints.
CommandOutput RunGuardCommand(uid_t uid, const std::vector<std::string>& args) {
  std::vector<std::string> argv{VIVUVE_GUARD_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::RunCommand(uid, argv);
}

bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A client's list refuses its user's execs of the listed name while root's run, and
// lifts when the client leaves the bus.
TEST_F(GuardBusExecTest, UsersListRefusesTheirExecsUntilTheyLeave) {
  const std::string program = CopyTouch(N("zzvvbuslisted"));
  const std::string out = root_ + "/out/";
  ASSERT_TRUE(StartGuard()) << "the guard did not start or never owned its name";
  ASSERT_EQ(ExecAs(kNobody, program, out + "before"), 0);

  const std::size_t client = StartClient(kNobody, [](Client& c) {
    c.Say(c.SetList({N("zzvvbuslisted")}));
    c.Say(c.Status());
    c.WaitGo();
  });
  ASSERT_EQ(NextLine(client), "ok");
  EXPECT_EQ(NextLine(client), "permission-events 0 1");
  EXPECT_EQ(ExecAs(kNobody, program, out + "listed"), EPERM);
  EXPECT_FALSE(fs::exists(out + "listed"));
  EXPECT_EQ(ExecAs(0, program, out + "root"), 0);
  EXPECT_EQ(ExecAs(kDaemonUser, program, out + "other"), 0);

  Go(client);
  ASSERT_TRUE(Reap(client));
  // Asked of the guard until it counts no user entries: it has seen the client leave.
  const std::size_t watcher = StartClient(0, [](Client& c) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    std::string status;
    while ((status = c.Status()) != "permission-events 0 0" &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    c.Say(status);
  });
  ASSERT_EQ(NextLine(watcher), "permission-events 0 0");
  EXPECT_EQ(ExecAs(kNobody, program, out + "after"), 0);
  EXPECT_TRUE(fs::exists(out + "after"));
}

// `vivuve-guard --status` asks the running guard: root sees the mode, the policy id that
// --check gives, the files and counts, and with --list every list; an ordinary user sees
// only their own names. Without a guard on the bus it exits 3.
TEST_F(GuardBusExecTest, StatusTellsRootWhatIsInForceAndAUserOnlyTheirOwn) {
  const std::string conf = root_ + "/conf";
  std::ofstream(conf + "/blacklist.lst") << N("zzvvsysone\nzzvvsystwo\n");
  const std::vector<std::string> status = {"--status", "--bus", daemon_.Address()};
  std::vector<std::string> listing = status;
  listing.push_back("--list");
  EXPECT_EQ(RunGuardCommand(0, status).exitStatus, 3) << "no guard runs yet";

  const CommandOutput check = RunGuardCommand(0, {"--check", "--config-dir", conf});
  const std::size_t idAt = check.out.find("policy id ");
  ASSERT_NE(idAt, std::string::npos) << check.out;
  const std::string policyId = check.out.substr(idAt + 10, 64);
  ASSERT_TRUE(StartGuard()) << "the guard did not start or never owned its name";
  const std::size_t client = StartClient(kNobody, [](Client& c) {
    c.Say(c.SetList({N("zzvvmine")}));
    c.WaitGo();
  });
  ASSERT_EQ(NextLine(client), "ok");

  const CommandOutput asRoot = RunGuardCommand(0, listing);
  EXPECT_EQ(asRoot.exitStatus, 0);
  for (const std::string& line : {
           std::string("mode: permission-events"),
           "policy id: " + policyId,
           std::string("system names: 2"),
           std::string("users' lists: 1"),
           std::string("users' names: 1"),
           "file: \"" + conf + "/blacklist.lst\"",
           std::string(N("system: \"zzvvsysone\"")),
           std::string(N("system: \"zzvvsystwo\"")),
           std::string(N("user 65534: \"zzvvmine\"")),
       }) {
    EXPECT_TRUE(HasLine(asRoot.out, line)) << "no line " << line << " in\n" << asRoot.out;
  }

  const CommandOutput asNobody = RunGuardCommand(kNobody, listing);
  EXPECT_EQ(asNobody.exitStatus, 0);
  EXPECT_TRUE(HasLine(asNobody.out, N("user 65534: \"zzvvmine\""))) << asNobody.out;
  EXPECT_TRUE(HasLine(asNobody.out, "users' names: 1")) << asNobody.out;
  EXPECT_EQ(asNobody.out.find("system: "), std::string::npos) << asNobody.out;

  const CommandOutput asOther = RunGuardCommand(kDaemonUser, listing);
  EXPECT_EQ(asOther.exitStatus, 0);
  EXPECT_TRUE(HasLine(asOther.out, "users' names: 0")) << asOther.out;
  EXPECT_EQ(asOther.out.find(N("zzvvmine")), std::string::npos) << asOther.out;
  Go(client);
}

// While one user calls in a loop, the guard goes on answering execs: every start of the
// name all the user's lists hold is refused, every other start runs, and every call is
// answered. (How long those answers take meanwhile is the benchmark's to measure.)
TEST_F(GuardBusExecTest, ExecsAreAnsweredRightWhileAUserCallsInALoop) {
  const std::string listed = CopyTouch(N("zzvvloopexec"));
  const std::string unlisted = CopyTouch(N("zzvvloopfree"));
  const std::string out = root_ + "/out/";
  ASSERT_TRUE(StartGuard()) << "the guard did not start or never owned its name";
  const std::size_t looper = StartClient(kNobody, [](Client& c) {
    c.Say(c.SetList({N("zzvvloopexec")}));
    c.WaitGo();
    c.Say(c.SetListsPipelined(1000, 50, N("zzvvloop"), N("zzvvloopexec")));
    c.Say(c.Status());
    c.WaitGo();
  });
  ASSERT_EQ(NextLine(looper), "ok");
  Go(looper);

  int rounds = 0;
  int listedRan = 0;
  int unlistedRefused = 0;
  pollfd loopEnded{children_[looper].lines.get(), POLLIN, 0};
  do {
    const std::string round = std::to_string(rounds++);
    if (ExecAs(kNobody, listed, out + "listed" + round) != EPERM) ++listedRan;
    if (ExecAs(kNobody, unlisted, out + "free" + round) != 0) ++unlistedRefused;
  } while (::poll(&loopEnded, 1, 0) == 0);
  EXPECT_EQ(listedRan, 0) << "of " << rounds << " starts while the calls went on";
  EXPECT_EQ(unlistedRefused, 0) << "of " << rounds << " starts while the calls went on";
  EXPECT_EQ(NextLine(looper), "ok");
  EXPECT_EQ(NextLine(looper), "permission-events 0 2");
  EXPECT_EQ(ExecAs(kNobody, listed, out + "last"), EPERM);
}

// While users hold lists, a trusted program whose name no list holds asks the guard
// once (the kernel answers the rest); when a user's list takes its name, the marks are
// gone before that call is answered: the user's next start of it is refused.
TEST_F(GuardBusExecTest, TrustedProgramAsksOnceBesideUsersListsAndAgainOnceListed) {
  std::ifstream hardlinks("/proc/sys/fs/protected_hardlinks");
  int protectedHardlinks = 0;
  hardlinks >> protectedHardlinks;
  if (protectedHardlinks != 1) GTEST_SKIP() << "fs.protected_hardlinks is not 1: no ignore marks";
  const std::string program = CopyTouch(N("zzvvtrustedbus"));
  const std::string out = root_ + "/out/";
  ASSERT_TRUE(StartGuard()) << "the guard did not start or never owned its name";
  const std::size_t client = StartClient(kNobody, [](Client& c) {
    c.Say(c.SetList({N("zzvvotherbus")}));
    c.WaitGo();
    c.Say(c.SetList({N("zzvvotherbus"), N("zzvvtrustedbus")}));
    c.WaitGo();
  });
  ASSERT_EQ(NextLine(client), "ok");

  ASSERT_EQ(ExecAs(kNobody, program, out + "first"), 0);
  const std::optional<unsigned long long> before = GuardCount("events");
  ASSERT_TRUE(before);
  int failed = 0;
  for (int i = 0; i < 200; ++i) {
    if (ExecAs(kNobody, program, out + "again") != 0) ++failed;
  }
  EXPECT_EQ(failed, 0);
  const std::optional<unsigned long long> after = GuardCount("events");
  ASSERT_TRUE(after);
  EXPECT_LE(*after - *before, 5u) << "the kernel asked the guard about a trusted program";

  Go(client);
  ASSERT_EQ(NextLine(client), "ok");
  EXPECT_EQ(ExecAs(kNobody, program, out + "listed"), EPERM);
  EXPECT_FALSE(fs::exists(out + "listed"));
  EXPECT_EQ(ExecAs(0, program, out + "root"), 0);
}

// A socket whose last close() lingers: connected to a listener that never reads, its
// send queue full, SO_LINGER set. Whoever closes the last copy waits `seconds`.
UniqueFd LingeringSocket(int seconds) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!listener.valid() ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return UniqueFd();
  }
  UniqueFd stuck(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!stuck.valid()) return UniqueFd();
  ::connect(stuck.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  pollfd connected{stuck.get(), POLLOUT, 0};
  if (::poll(&connected, 1, 5000) != 1) return UniqueFd();
  static char chunk[65536];
  while (::send(stuck.get(), chunk, sizeof chunk, MSG_NOSIGNAL) > 0) {
  }
  const linger lingering{1, seconds};
  ::setsockopt(stuck.get(), SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering);
  (void)listener.release();  // open until the client ends: the peer that never reads
  return stuck;
}

// A user's file descriptor never reaches the guard: the bus daemon refuses a call that
// carries one, and the guard's execs are answered meanwhile.
TEST_F(GuardBusExecTest, FileDescriptorsNeverReachTheGuard) {
  const std::string program = CopyTouch(N("zzvvfdlisted"));
  const std::string out = root_ + "/out/";
  ASSERT_TRUE(StartGuard()) << "the guard did not start or never owned its name";
  const std::size_t client = StartClient(kNobody, [](Client& c) {
    UniqueFd stuck = LingeringSocket(3);
    if (!stuck.valid()) {
      c.Say("no lingering socket");
      return;
    }
    c.Say(c.StatusWithDescriptor(stuck.get()));
    c.Say(c.Status());
    c.WaitGo();
  });
  EXPECT_EQ(NextLine(client), "org.freedesktop.DBus.Error.NotSupported");
  EXPECT_EQ(NextLine(client), "permission-events 0 0");
  EXPECT_EQ(ExecAs(0, program, out + "root"), 0);
  Go(client);
}

// A guard started without its policy folder says so in its status, and takes the
// policy once the folder is there.
TEST_F(GuardBusExecTest, MissingPolicyFolderWarnedOfAndTakenOnceThere) {
  const std::string program = CopyTouch(N("zzvvlatefolder"));
  const std::string conf = root_ + "/conf";
  fs::remove_all(conf);
  ASSERT_TRUE(StartGuard()) << "the guard did not start or never owned its name";
  const std::size_t client = StartClient(0, [](Client& c) {
    c.Say(c.Warnings());
    c.WaitGo();
    c.Say(c.Warnings());
  });
  const std::optional<std::string> warnings = NextLine(client);
  ASSERT_TRUE(warnings);
  EXPECT_NE(warnings->find("the policy folder " + conf + " is missing"), std::string::npos)
      << *warnings;

  fs::create_directories(conf + ".new");
  std::ofstream(conf + ".new/blacklist.lst") << N("zzvvlatefolder\n");
  ::chmod((conf + ".new").c_str(), 0755);
  ::chmod((conf + ".new/blacklist.lst").c_str(), 0644);
  ASSERT_EQ(::rename((conf + ".new").c_str(), conf.c_str()), 0);
  ASSERT_TRUE(WaitForGuardLine("vivuve-guard: policy loaded (1 names)"));
  EXPECT_EQ(ExecAs(kNobody, program, root_ + "/out/late"), EPERM);
  Go(client);
  EXPECT_EQ(NextLine(client), "");
}

#ifdef VIVUVE_BINARY

// An X server of the test's own, on a display it chooses; -1 when none could be had.
// Xvfb writes the display's number to -displayfd only once it takes connections.
int StartXvfb(testing::ChildProcess& server) {
  int numberPipe[2];
  if (::pipe(numberPipe) != 0) return -1;
  server = testing::ChildProcess::Fork([&] {
    ::close(numberPipe[0]);
    const std::string fd = std::to_string(numberPipe[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-ac", "-nolisten", "tcp", "-noreset",
             "-screen", "0", "800x600x24", static_cast<char*>(nullptr));
    return 127;
  });
  ::close(numberPipe[1]);
  std::string number;
  char c = 0;
  while (::read(numberPipe[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(numberPipe[0]);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(number);
}

// The tray program as nobody on `display`, in `work` (its blacklist.lst there), with its
// lock in `lockDir` and the system bus at `busAddress`; its PID.
testing::ChildProcess StartTrayAsNobody(int display, const std::string& work,
                                        const std::string& lockDir, const std::string& busAddress) {
  return testing::ChildProcess::Fork([&] {
    const std::string displayVar = "DISPLAY=:" + std::to_string(display);
    const std::string busVar = "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress;
    const std::string lockVar = "VIVUVE_LOCK_DIR=" + lockDir;
    const std::string homeVar = "HOME=" + lockDir;
    const char* env[] = {displayVar.c_str(),    busVar.c_str(),
                         lockVar.c_str(),       homeVar.c_str(),
                         "QT_QPA_PLATFORM=xcb", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                         "PATH=/usr/bin:/bin",  nullptr};
    if (::chdir(work.c_str()) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      return 126;
    }
    ::execle(VIVUVE_BINARY, VIVUVE_BINARY, static_cast<char*>(nullptr), env);
    return 127;
  });
}

// The tray program's folder with `list` as its blacklist.lst, and a folder of nobody's
// for its lock; both below `root`.
void MakeTrayFolders(const std::string& root, const std::string& list, std::string& work,
                     std::string& lockDir) {
  work = root + "/work";
  lockDir = root + "/lock";
  fs::create_directories(work);
  fs::create_directories(lockDir);
  std::ofstream(work + "/blacklist.lst") << list;
  ASSERT_EQ(::chown(lockDir.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(lockDir.c_str(), 0700), 0);
}

// The tray program of an ordinary user hands its blacklist to the guard: once it has
// loaded its list, the user's start of a listed program from a folder no watch covers
// is refused before it runs (root's still runs), and when the tray program ends (here:
// killed), the guard drops the list and the program starts again.
TEST_F(GuardBusExecTest, TrayProgramOfAUserHasItsListRefusedBeforeStart) {
  const std::string program = CopyTouch(N("zzvvtraylisted"));
  const std::string out = root_ + "/out/";
  // The tray program's folder and its list, and a private folder for its lock.
  std::string work, lockDir;
  MakeTrayFolders(root_, N("zzvvtraylisted\r\n"), work, lockDir);
  ASSERT_TRUE(StartGuard()) << "the guard did not start or never owned its name";
  testing::ChildProcess xserver;
  const int display = StartXvfb(xserver);
  if (display < 0) GTEST_SKIP() << "no Xvfb here";

  testing::ChildProcess tray = StartTrayAsNobody(display, work, lockDir, daemon_.Address());
  ASSERT_TRUE(tray.started());

  // Refused as soon as the program has loaded its list and the guard has taken it.
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  int attempt = 0;
  int outcome = 0;
  while ((outcome = ExecAs(kNobody, program, out + "try" + std::to_string(attempt++))) != EPERM &&
         std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(tray.Running()) << "the tray program ended";
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(outcome, EPERM) << "the guard never refused the tray program's listed name";
  EXPECT_EQ(ExecAs(kNobody, program, out + "refused"), EPERM);
  EXPECT_FALSE(fs::exists(out + "refused"));
  EXPECT_EQ(ExecAs(0, program, out + "root"), 0);

  // The program ends without a word: its list goes with its connection.
  tray.Kill();
  const auto after = std::chrono::steady_clock::now() + kDeadline;
  while ((outcome = ExecAs(kNobody, program, out + "after")) != 0 &&
         std::chrono::steady_clock::now() < after) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(outcome, 0) << "the list outlived the tray program";
  EXPECT_TRUE(fs::exists(out + "after"));
}

// A refused user hears why from their own tray program: its popup (named by its text)
// says the program was stopped and by what. The guard's signal goes to that user's
// connections only: another user's client, listening, gets its own refusal first and
// nobody's never.
TEST_F(GuardBusExecTest, RefusedUserIsToldWhyByTheirTrayProgramAndNoOtherUserHears) {
  std::ofstream(root_ + "/conf/blacklist.lst") << N("zzvvsysrefused\n");
  const std::string system = CopyTouch(N("zzvvsysrefused"));
  const std::string own = CopyTouch(N("zzvvtrayown"));
  const std::string others = CopyTouch(N("zzvvotherown"));
  const std::string out = root_ + "/out/";
  std::string work, lockDir;
  MakeTrayFolders(root_, N("zzvvtrayown\n"), work, lockDir);
  ASSERT_TRUE(StartGuard()) << "the guard did not start or never owned its name";
  const std::size_t other = StartClient(kDaemonUser, [](Client& c) {
    c.ListenForRefused();
    c.Say(c.SetList({N("zzvvotherown")}));
    c.WaitGo();
    c.Say(c.NextRefused());
  });
  ASSERT_EQ(NextLine(other), "ok");
  testing::ChildProcess xserver;
  const int display = StartXvfb(xserver);
  if (display < 0) GTEST_SKIP() << "no Xvfb here";
  testing::ChildProcess tray = StartTrayAsNobody(display, work, lockDir, daemon_.Address());
  ASSERT_TRUE(tray.started());

  // The tray program holds its list once its own name is refused.
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  int attempt = 0;
  while (ExecAs(kNobody, own, out + "own" + std::to_string(attempt++)) != EPERM &&
         std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(tray.Running()) << "the tray program ended";
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(ExecAs(kNobody, system, out + "system"), EPERM);

  ::setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  X11ServerView view;
  ASSERT_TRUE(view.ok());
  const std::string told = N("zzvvsysrefused was stopped before it started: system policy");
  const auto shownBy = std::chrono::steady_clock::now() + kDeadline;
  while (!view.HasMappedTopLevel(tray.pid(), told) && std::chrono::steady_clock::now() < shownBy) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(view.HasMappedTopLevel(tray.pid(), told)) << "the tray program never said " << told;
  ::unsetenv("DISPLAY");

  ASSERT_EQ(ExecAs(kDaemonUser, others, out + "other"), EPERM);
  Go(other);
  EXPECT_EQ(NextLine(other), N("zzvvotherown user")) << "another user heard of nobody's refusals";
}
#endif

}  // namespace
}  // namespace vivuve
