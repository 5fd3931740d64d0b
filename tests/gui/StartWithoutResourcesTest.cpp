// Start-up without what it needs: the real program, on the test's X display with a
// private session bus, under limits that leave it without a thread or without a display.
// It must end by itself with a message on standard error and exit status 1, and leave
// the single-instance lock free, never wait for ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "UniqueFd.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

using Child = vivuve::testing::ChildProcess;

std::vector<char*> Pointers(Strings& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A session bus of the test's own; its address is empty where dbus-daemon did not start.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    Strings args{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"};
    auto argv = Pointers(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      daemon_.emplace(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c = 0;
    while (daemon_ && ::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
  }
  const std::string& address() const { return address_; }

 private:
  std::optional<Child> daemon_;
  std::string address_;
};

struct Limit {
  int resource;
  rlim_t value;
};

// Starts the program in `workingDir` under `limits`, its standard error into `errors`.
pid_t StartLimited(Strings environment, const std::string& workingDir, const fs::path& errors,
                   const std::vector<Limit>& limits) {
  Strings args{VIVUVE_BINARY};
  auto argv = Pointers(args);
  auto envp = Pointers(environment);
  const int errorFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (errorFd < 0) return -1;
  // Only async-signal-safe calls between fork and exec: the test program has threads.
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = ::dup2(errorFd, STDERR_FILENO) == STDERR_FILENO && ::chdir(workingDir.c_str()) == 0;
    for (const Limit& limit : limits) {
      const rlimit value{limit.value, limit.value};
      ok = ok && ::setrlimit(limit.resource, &value) == 0;
    }
    if (ok) ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(errorFd);
  return pid;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An X display number nothing serves here.
std::string UnservedDisplay() {
  for (int number = 4093; number > 4000; --number) {
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
      return ":" + std::to_string(number);
    }
  }
  return {};
}

constexpr rlim_t kGiB = rlim_t{1} << 30;

// A start that cannot have a thread (every thread's stack, sized after the stack limit,
// is larger than the address space left), a display or enough open files ends with the
// reason on standard error and exit status 1, and the lock it took is free again.
TEST(StartWithoutResourcesTest, EndsWithAMessageAndReleasesTheLock) {
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "no private session bus (dbus-daemon)";
  const std::string noDisplay = UnservedDisplay();
  ASSERT_FALSE(noDisplay.empty());

  const struct {
    const char* label;
    std::vector<Limit> limits;
    std::string display;  // empty: the test's own display
    const char* reason;
  } cases[] = {
      {"no thread: 1 GiB of address space, 2 GiB thread stacks",
       {{RLIMIT_AS, kGiB}, {RLIMIT_STACK, 2 * kGiB}},
       {},
       "a thread could not be started"},
      {"no display", {}, noDisplay, "the error above"},
      {"ten open files", {{RLIMIT_NOFILE, 10}}, {}, "it may open only 10 files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer reserves terabytes of address space at start-up.
    if (!c.limits.empty()) continue;
#endif
    QTemporaryDir work, lockDir, logs;
    ASSERT_TRUE(work.isValid() && lockDir.isValid() && logs.isValid());
    Strings environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      if (var.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || var.rfind("VIVUVE_LOCK_DIR=", 0) == 0 ||
          (!c.display.empty() && var.rfind("DISPLAY=", 0) == 0)) {
        continue;
      }
      environment.push_back(var);
    }
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    environment.push_back("VIVUVE_LOCK_DIR=" + lockDir.path().toStdString());
    if (!c.display.empty()) environment.push_back("DISPLAY=" + c.display);
    const fs::path errors = fs::path(logs.path().toStdString()) / "stderr";

    Child program(StartLimited(environment, work.path().toStdString(), errors, c.limits));
    ASSERT_GT(program.pid(), 0);
    const std::optional<int> status = program.Ended(60s);
    const std::string text = ReadAll(errors);
    ASSERT_TRUE(status.has_value()) << "the program did not end; its standard error:\n" << text;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1)
        << "wait status " << *status << "; standard error:\n"
        << text;
    EXPECT_NE(text.find(std::string("vivuve: cannot go on: ") + c.reason), std::string::npos)
        << text;

    const fs::path lock = fs::path(lockDir.path().toStdString()) / "QBV32.lock";
    ASSERT_TRUE(fs::exists(lock)) << "the program ended before it took the lock";
    const vivuve::UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0) << "the lock is still held";
  }
}

}  // namespace
