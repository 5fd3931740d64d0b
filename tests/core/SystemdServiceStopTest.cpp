// Stopping a systemd unit over a private system-like D-Bus on which python-dbusmock's
// systemd template stands in for systemd (tests/dbus/systemd_mock_bus.py), and over
// buses that are missing or never answer.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ProcessBackend.h"
#include "ProcessBackendLinux.h"
#include "SystemdServiceStop.h"
#include "UniqueFd.h"
#include "UnitProcesscontrol.h"
#include "WatchCycle.h"

extern char** environ;

namespace vivuve {

// Names in failure messages instead of bytes.
inline void PrintTo(ServiceStopOutcome outcome, std::ostream* os) {
  constexpr const char* kNames[] = {"kStopRequested", "kRefusedByUnit", "kNoSuchUnit",
                                    "kAccessDenied",  "kNoBus",         "kNoAnswer",
                                    "kOtherError"};
  const auto index = static_cast<std::size_t>(outcome);
  *os << (index < std::size(kNames) ? kNames[index] : "?");
}

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

// Generous: proves only that a call with a timeout of a second or less did not hang.
constexpr auto kDidNotHang = 5s;

// Runs the call on a thread of its own so that a call that hangs fails the test instead
// of blocking the whole run. Nothing when it did not return within kDidNotHang; its
// thread is then left behind.
template <typename Call>
std::optional<ServiceStopOutcome> OutcomeUnlessItHangs(Call call) {
  auto promise = std::make_shared<std::promise<ServiceStopOutcome>>();
  std::future<ServiceStopOutcome> future = promise->get_future();
  std::thread([promise, call] { promise->set_value(call()); }).detach();
  if (future.wait_for(kDidNotHang) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::filesystem::path MockBusHelperPath() {
  if (const char* path = ::getenv("VIVUVE_SYSTEMD_MOCK_HELPER")) return path;
  return VIVUVE_SYSTEMD_MOCK_BUS_SCRIPT;
}

// tests/dbus/systemd_mock_bus.py as a child process, driven by line commands. Closing
// its input ends it, and it then stops the mock and the bus it started.
class MockBusHelper {
  struct Key {};  // only Start() makes helpers

 public:
  static std::unique_ptr<MockBusHelper> Start(const std::vector<std::string>& extraArgs,
                                              std::string& failure) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return Fail(failure, "pipe2");
    UniqueFd childIn(toChild[0]), input(toChild[1]);
    if (::pipe2(fromChild, O_CLOEXEC) != 0) return Fail(failure, "pipe2");
    UniqueFd output(fromChild[0]), childOut(fromChild[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childIn.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
    const std::string script = MockBusHelperPath().string();
    std::vector<std::string> args = {"/usr/bin/python3", script};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Fail(failure, "posix_spawn /usr/bin/python3");

    auto helper = std::make_unique<MockBusHelper>(Key{}, pid, std::move(input), std::move(output));
    const std::string first = helper->ReadLine(30s);
    if (first.rfind("address ", 0) != 0) {
      failure = script + " did not report a bus address; it said: \"" + first + '"';
      return nullptr;
    }
    helper->address_ = first.substr(8);
    return helper;
  }

  MockBusHelper(Key, pid_t pid, UniqueFd input, UniqueFd output)
      : pid_(pid), input_(std::move(input)), output_(std::move(output)) {}
  MockBusHelper(const MockBusHelper&) = delete;
  MockBusHelper& operator=(const MockBusHelper&) = delete;

  ~MockBusHelper() {
    input_.reset();  // end of input: the helper stops the mock and the bus
    if (WaitForExit(15s)) return;
    ::kill(pid_, SIGTERM);
    if (WaitForExit(5s)) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  const std::string& address() const { return address_; }

  // Sends one command; returns the lines of its answer up to "ok" or "end" (excluded).
  std::vector<std::string> Command(const std::string& command) {
    const std::string line = command + '\n';
    if (::write(input_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ADD_FAILURE() << "cannot write to the mock bus helper";
      return {};
    }
    std::vector<std::string> answer;
    for (;;) {
      std::string reply = ReadLine(30s);
      if (reply == "ok" || reply == "end") return answer;
      if (reply.empty() || reply.rfind("error", 0) == 0) {
        ADD_FAILURE() << "mock bus helper, command \"" << command << "\": \"" << reply << '"';
        return answer;
      }
      answer.push_back(std::move(reply));
    }
  }

  // The StopUnit calls the mock received, as "<unit> <mode>".
  std::vector<std::string> StopUnitCalls() {
    std::vector<std::string> calls;
    for (const auto& line : Command("calls")) {
      constexpr std::string_view kPrefix = "call StopUnit ";
      if (line.rfind(kPrefix, 0) == 0) calls.push_back(line.substr(kPrefix.size()));
    }
    return calls;
  }

 private:
  static std::unique_ptr<MockBusHelper> Fail(std::string& failure, const char* what) {
    failure = std::string(what) + " failed: " + std::strerror(errno);
    return nullptr;
  }

  // One line without its newline; empty on end of output or when nothing came in time.
  std::string ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return {};
      pollfd pfd{output_.get(), POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return {};
      char chunk[512];
      const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
      if (n <= 0) return {};
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  bool WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  pid_t pid_;
  UniqueFd input_;
  UniqueFd output_;
  std::string buffered_;
  std::string address_;
};

// One mock systemd on one private bus for the whole suite (starting them takes a second
// or two); every test starts from systemd-like answers and an empty call log.
class StopSystemdUnitOnMockSystemd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::signal(SIGPIPE, SIG_IGN);  // a dead helper must fail the test, not end the program
    helper_ = MockBusHelper::Start({}, startFailure_);
  }
  static void TearDownTestSuite() { helper_.reset(); }

  void SetUp() override {
    ASSERT_NE(helper_, nullptr) << startFailure_;
    busAddress_.emplace("DBUS_SYSTEM_BUS_ADDRESS", helper_->address());
    helper_->Command("stop-unit job");
    helper_->Command("clear");
  }
  void TearDown() override { busAddress_.reset(); }

  static MockBusHelper& mock() { return *helper_; }

 private:
  static inline std::unique_ptr<MockBusHelper> helper_;
  static inline std::string startFailure_;
  std::optional<ScopedEnv> busAddress_;
};

struct StopUnitCase {
  const char* label;
  const char* mockBehaviour;  // a "stop-unit ..." command of the helper
  const char* unit;
  ServiceStopOutcome expected;
  bool countsAsSent;

  friend void PrintTo(const StopUnitCase& c, std::ostream* os) { *os << c.label; }
};

class StopUnitAnswers : public StopSystemdUnitOnMockSystemd,
                        public ::testing::WithParamInterface<StopUnitCase> {};

TEST_P(StopUnitAnswers, MapsTheAnswerOfStopUnit) {
  const StopUnitCase& c = GetParam();
  mock().Command(c.mockBehaviour);

  const ServiceStopOutcome outcome = StopSystemdUnit(c.unit);

  EXPECT_EQ(outcome, c.expected);
  EXPECT_EQ(StopRequestWasSent(outcome), c.countsAsSent);
  // Every answer, refusals included, comes from the mock, asked exactly once.
  EXPECT_THAT(mock().StopUnitCalls(), ElementsAre(std::string(c.unit) + " replace"));
}

INSTANTIATE_TEST_SUITE_P(
    , StopUnitAnswers,
    ::testing::Values(
        StopUnitCase{"JobQueued", "stop-unit job", "svc.service",
                     ServiceStopOutcome::kStopRequested, true},
        StopUnitCase{"UnknownUnit", "stop-unit job", "nosuch.service",
                     ServiceStopOutcome::kNoSuchUnit, false},
        StopUnitCase{"AccessDenied", "stop-unit error org.freedesktop.DBus.Error.AccessDenied",
                     "svc.service", ServiceStopOutcome::kAccessDenied, false},
        StopUnitCase{"InteractiveAuthorizationRequired",
                     "stop-unit error org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
                     "svc.service", ServiceStopOutcome::kAccessDenied, false},
        StopUnitCase{"PolkitNotAuthorized",
                     "stop-unit error org.freedesktop.PolicyKit1.Error.NotAuthorized",
                     "svc.service", ServiceStopOutcome::kAccessDenied, false},
        StopUnitCase{"OnlyByDependency",
                     "stop-unit error org.freedesktop.systemd1.OnlyByDependency", "svc.service",
                     ServiceStopOutcome::kRefusedByUnit, true},
        StopUnitCase{"UnitMasked", "stop-unit error org.freedesktop.systemd1.UnitMasked",
                     "svc.service", ServiceStopOutcome::kRefusedByUnit, true},
        StopUnitCase{"TransactionIsDestructive",
                     "stop-unit error org.freedesktop.systemd1.TransactionIsDestructive",
                     "svc.service", ServiceStopOutcome::kRefusedByUnit, true},
        StopUnitCase{"ForeignError", "stop-unit error org.example.Test.Unexpected", "svc.service",
                     ServiceStopOutcome::kOtherError, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(StopSystemdUnitOnMockSystemd, AnswerAfterTheTimeoutCountsAsNoAnswer) {
  mock().Command("stop-unit late 2.5");

  const auto outcome = OutcomeUnlessItHangs([] { return StopSystemdUnit("svc.service", 500ms); });

  ASSERT_TRUE(outcome.has_value()) << "no return within " << kDidNotHang.count() << " s";
  EXPECT_EQ(*outcome, ServiceStopOutcome::kNoAnswer);
  EXPECT_FALSE(StopRequestWasSent(*outcome));
}

// The real Linux backend, whose terminations are made to fail so that every blacklisted
// process falls back to the service stop: the processes here are the test's own and
// could always be terminated.
class LinuxBackend_FakeTerminationFails : public LinuxProcessBackend {
 public:
  using LinuxProcessBackend::LinuxProcessBackend;
  EndOutcome TerminateProcess(const SnapshotEntry&) override { return EndOutcome::Refused; }
  // Signals nothing ahead of the batch either: every end fails.
  void TerminateAhead(const SnapshotEntry&) override {}
  std::vector<EndOutcome> TerminateProcesses(const std::vector<const SnapshotEntry*>& entries,
                                             std::chrono::milliseconds) override {
    return std::vector<EndOutcome>(entries.size(), EndOutcome::Refused);
  }
};

// Processes named svc1 ... svcN, or by the names given (copies of sleep), killed and
// reaped at the end.
class Unterminable {
 public:
  Unterminable(const std::filesystem::path& dir, int count)
      : Unterminable(dir, [count] {
          std::vector<std::string> names;
          for (int i = 1; i <= count; ++i) names.push_back("svc" + std::to_string(i));
          return names;
        }()) {}
  Unterminable(const std::filesystem::path& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      names_.push_back(name);
      std::filesystem::copy_file("/bin/sleep", dir / name);
      std::string exe = (dir / name).string(), arg = "600";
      char* argv[] = {names_.back().data(), arg.data(), nullptr};
      pid_t pid = -1;
      if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) == 0) {
        pids_.push_back(pid);
      }
    }
    // Until each runs its program under its name.
    for (pid_t pid : pids_) {
      for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        const std::string running =
            std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec)
                .filename()
                .string();
        if (std::find(names_.begin(), names_.end(), running) != names_.end()) break;
        std::this_thread::sleep_for(10ms);
      }
    }
  }
  ~Unterminable() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  Unterminable(const Unterminable&) = delete;
  Unterminable& operator=(const Unterminable&) = delete;

  const std::vector<std::string>& names() const { return names_; }
  std::size_t running() const { return pids_.size(); }

 private:
  std::vector<std::string> names_;
  std::vector<pid_t> pids_;
};

class InstalledBackend {
 public:
  explicit InstalledBackend(ProcessBackend& backend)
      : previous_(SetProcessBackendForTesting(&backend)) {}
  InstalledBackend(const InstalledBackend&) = delete;
  InstalledBackend& operator=(const InstalledBackend&) = delete;
  ~InstalledBackend() { SetProcessBackendForTesting(previous_); }

 private:
  ProcessBackend* previous_;
};

TEST_F(StopSystemdUnitOnMockSystemd, KillProcessByNameFallsBackToStoppingTheUnitOfThatName) {
  struct Case {
    const char* exeName;
    bool expected;
    const char* unitAsked;
  };
  std::string dir = (std::filesystem::temp_directory_path() / "vivuve-units-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr) << std::strerror(errno);
  for (const Case& c : {Case{"svc.exe", true, "svc.service replace"},
                        Case{"nosuch.exe", false, "nosuch.service replace"}}) {
    SCOPED_TRACE(c.exeName);
    Unterminable process(dir, {c.exeName});
    ASSERT_EQ(process.running(), 1u);
    LinuxBackend_FakeTerminationFails backend;
    InstalledBackend installed(backend);
    mock().Command("clear");

    EXPECT_EQ(KillProcessByName(c.exeName), c.expected);
    EXPECT_THAT(mock().StopUnitCalls(), ElementsAre(c.unitAsked));
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// Buses on which no systemd answers; each test makes its own.
class StopSystemdUnitWithoutSystemd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vivuve-bus-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
};

TEST_F(StopSystemdUnitWithoutSystemd, NoBusAtTheAddress) {
  ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "no-such-socket").string());

  const ServiceStopOutcome outcome = StopSystemdUnit("svc.service");

  EXPECT_EQ(outcome, ServiceStopOutcome::kNoBus);
  EXPECT_FALSE(StopRequestWasSent(outcome));
}

TEST_F(StopSystemdUnitWithoutSystemd, BusThatAcceptsButNeverAnswersIsLeftWithinTheTimeout) {
  // A listening socket that nobody serves: the connection is made and the
  // authentication is never answered.
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(listener.get(), 0) << std::strerror(errno);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir_ / "silent").string();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0)
      << std::strerror(errno);
  ASSERT_EQ(::listen(listener.get(), 8), 0) << std::strerror(errno);
  ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + path);

  const auto outcome = OutcomeUnlessItHangs([] { return StopSystemdUnit("svc.service", 1s); });

  ASSERT_TRUE(outcome.has_value()) << "no return within " << kDidNotHang.count() << " s";
  EXPECT_EQ(*outcome, ServiceStopOutcome::kNoAnswer);
  EXPECT_FALSE(StopRequestWasSent(*outcome));
}

// A listening socket that nobody serves; counts the connections made to it.
class SilentBus {
 public:
  explicit SilentBus(const std::filesystem::path& path)
      : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (!listener_.valid() || p.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    ok_ = ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(listener_.get(), 128) == 0;
    address_ = "unix:path=" + p;
  }
  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }

  // Connections made since the last call (each is accepted and kept, never answered).
  std::size_t NewConnections() {
    std::size_t count = 0;
    while (true) {
      UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd.valid()) return count;
      accepted_.push_back(std::move(fd));
      ++count;
    }
  }

 private:
  UniqueFd listener_;
  bool ok_ = false;
  std::string address_;
  std::vector<UniqueFd> accepted_;
};

TEST_F(StopSystemdUnitWithoutSystemd, ACycleWaitsForASilentBusOnceThenLeavesItAlone) {
  SilentBus bus(dir_ / "silent");
  ASSERT_TRUE(bus.ok()) << std::strerror(errno);
  ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  Unterminable processes(dir_, 5);
  ASSERT_EQ(processes.running(), 5u);
  LinuxBackend_FakeTerminationFails backend;
  InstalledBackend installed(backend);
  KillPass pass;
  TProcInfoList list;

  pass.Run(processes.names());
  pass.CopySnapshot(list);
  // The first request waited for an answer that never came; the other entries of the
  // cycle did not ask.
  EXPECT_EQ(bus.NewConnections(), 1u);
  pass.Run(processes.names());
  pass.CopySnapshot(list);
  EXPECT_EQ(bus.NewConnections(), 0u);  // the next cycles leave that bus alone for a while
  EXPECT_FALSE(KillProcessByName("svc1"));
  EXPECT_EQ(bus.NewConnections(), 0u);
}

TEST_F(StopSystemdUnitWithoutSystemd, AllRequestsOfACycleShareOneWaitBudget) {
  SilentBus bus(dir_ / "silent");
  ASSERT_TRUE(bus.ok()) << std::strerror(errno);
  ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  Unterminable processes(dir_, 3);
  ASSERT_EQ(processes.running(), 3u);
  // No backing off: only the budget keeps the cycle short.
  LinuxBackend_FakeTerminationFails backend(PacedServiceStopper::Settings{1000ms, 100ms, 0ms});
  InstalledBackend installed(backend);
  KillPass pass;
  TProcInfoList list;

  for (int cycle = 0; cycle < 3; ++cycle) {
    pass.Run(processes.names());
    pass.CopySnapshot(list);
    EXPECT_EQ(bus.NewConnections(), 1u) << "cycle " << cycle;
  }
}

TEST_F(StopSystemdUnitWithoutSystemd, BusWithoutSystemdOnIt) {
  std::string failure;
  auto bus = MockBusHelper::Start({"--no-systemd"}, failure);
  ASSERT_NE(bus, nullptr) << failure;
  ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", bus->address());

  const ServiceStopOutcome outcome = StopSystemdUnit("svc.service");

  EXPECT_EQ(outcome, ServiceStopOutcome::kOtherError);  // the bus: no such service
  EXPECT_FALSE(StopRequestWasSent(outcome));
}

}  // namespace
}  // namespace vivuve
