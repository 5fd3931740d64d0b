// Window messages against real processes: a message goes only to the process the snapshot
// saw, never to one that holds its PID now.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ChildProcess.h"
#include "WindowMessages.h"

namespace vivuve {
namespace {

// A sleeping child; killed and reaped when the test is done with it.
class Sleeper {
 public:
  Sleeper() : process_(testing::ChildProcess::Spawn("/bin/sleep", {"sleep", "600"})) {
    pid_ = process_.pid();
    // Wait until the exec is done, so the start time seen now is the one that stays.
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      char exe[64] = {};
      const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
      const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
      if (n > 0 && std::string(exe, static_cast<std::size_t>(n)).find("sleep") != std::string::npos)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Still running: not ended, not even a zombie waiting to be reaped.
  bool Running() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }
  // Still running after `within`: a signal sent to it before has landed by then (a
  // sleeping process ends within milliseconds of SIGTERM).
  bool RunsOnFor(std::chrono::milliseconds within) const {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (Running()) {
      if (std::chrono::steady_clock::now() >= deadline) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The signal that ended it, once it has ended (reaps it); 0 when it did not end in time.
  int EndSignal() {
    const std::optional<int> status = process_.Ended(std::chrono::seconds(10));
    return status && WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
  }

 private:
  testing::ChildProcess process_;
  pid_t pid_ = -1;
};

// Another start time under the same PID is another process: whatever the message, it gets
// nothing, and the process runs on.
TEST(WindowMessagesTest, AnotherProcessUnderTheListedPidGetsNothing) {
  for (const WindowMessage message :
       {WindowMessage::Quit, WindowMessage::Close, WindowMessage::Move}) {
    SCOPED_TRACE(static_cast<int>(message));
    Sleeper innocent;
    const auto now = RunningProcessStartTimeOf(innocent.pid());
    ASSERT_TRUE(now);
    for (const std::uint64_t listed : {*now - 1, *now + 1, std::uint64_t{0}}) {
      const WindowMessageOutcome outcome =
          SendWindowMessage({innocent.pid(), listed}, message, "", 0, LParamOf({10, 10}));
      EXPECT_EQ(outcome.result, WindowMessageResult::ProcessGone) << listed;
    }
    EXPECT_TRUE(innocent.RunsOnFor(std::chrono::milliseconds(500)));
  }
}

TEST(WindowMessagesTest, QuitAsksTheListedProcessToEndWithSigterm) {
  Sleeper listed;
  const auto startTime = RunningProcessStartTimeOf(listed.pid());
  ASSERT_TRUE(startTime);
  const WindowMessageOutcome outcome =
      SendWindowMessage({listed.pid(), *startTime}, WindowMessage::Quit, "");
  EXPECT_EQ(outcome.result, WindowMessageResult::Sent);
  EXPECT_EQ(outcome.means, "SIGTERM");
  EXPECT_EQ(listed.EndSignal(), SIGTERM);
}

TEST(WindowMessagesTest, AnEndedProcessGetsNothing) {
  std::uint32_t pid = 0;
  std::uint64_t startTime = 0;
  {
    Sleeper gone;
    pid = gone.pid();
    startTime = RunningProcessStartTimeOf(pid).value_or(0);
  }  // killed and reaped
  EXPECT_FALSE(RunningProcessStartTimeOf(pid).has_value() &&
               *RunningProcessStartTimeOf(pid) == startTime);
  EXPECT_EQ(SendWindowMessage({pid, startTime}, WindowMessage::Quit, "").result,
            WindowMessageResult::ProcessGone);
}

}  // namespace
}  // namespace vivuve
