// The record of terminations and stop requests: what a real termination writes, what a
// failed one writes, and the journal (or standard error) at the end of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "ProcessBackend.h"
#include "ScriptedProcessBackend.h"
#include "TerminationLog.h"
#include "UnitProcesscontrol.h"
#include "WatchCycle.h"

extern char** environ;

namespace vivuve {
namespace {

namespace fs = std::filesystem;

class RecordingLog : public TerminationLog {
 public:
  void Write(const TerminationRecord& record) override { records.push_back(record); }
  std::vector<TerminationRecord> records;
};

class LogGuard {
 public:
  explicit LogGuard(TerminationLog* log) : previous_(SetTerminationLogForTesting(log)) {}
  ~LogGuard() { SetTerminationLogForTesting(previous_); }
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;

 private:
  TerminationLog* previous_;
};

// A copy of sleep under a name of this test run, started and reaped.
class Victim {
 public:
  explicit Victim(const std::string& stem) {
    name_ = stem + std::to_string(getpid() % 100000);
    dir_ = fs::temp_directory_path() / ("vivuve-log-test-" + name_);
    fs::create_directories(dir_);
    const fs::path exe = dir_ / name_;
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    std::string arg1 = "600";
    char* argv[] = {name_.data(), arg1.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    for (int i = 0; i < 500 && pid_ > 0; ++i) {  // until the exec shows in /proc
      std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
      std::string line;
      std::getline(comm, line);
      if (line == name_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Victim() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  Victim(const Victim&) = delete;
  Victim& operator=(const Victim&) = delete;

  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }

 private:
  std::string name_;
  fs::path dir_;
  pid_t pid_ = -1;
};

bool HasField(const std::vector<std::string>& fields, const std::string& field) {
  return std::find(fields.begin(), fields.end(), field) != fields.end();
}

TEST(TerminationLogTest, RealTerminationIsRecordedWithNamePidUidAndOutcome) {
  RecordingLog log;
  LogGuard guard(&log);
  Victim victim("vvlogged");
  ASSERT_GT(victim.pid(), 0);

  ASSERT_TRUE(KillProcessByName(victim.name()));
  ASSERT_EQ(log.records.size(), 1u);
  const TerminationRecord& record = log.records[0];
  EXPECT_EQ(record.kind, TerminationRecordKind::Termination);
  EXPECT_EQ(record.name, victim.name());
  EXPECT_EQ(record.pid, static_cast<std::uint32_t>(victim.pid()));
  ASSERT_TRUE(record.uid);
  EXPECT_EQ(*record.uid, getuid());
  EXPECT_TRUE(record.succeeded);

  const auto fields = JournalFields(record);
  const std::string pid = std::to_string(victim.pid());
  for (const std::string& expected : {
           "MESSAGE=Terminated blacklisted process " + victim.name() + " (PID " + pid + ", UID " +
               std::to_string(getuid()) + ")",
           std::string("MESSAGE_ID=") + kTerminationMessageId,
           std::string("PRIORITY=5"),
           std::string("SYSLOG_IDENTIFIER=vivuve"),
           "PROCESS_NAME=" + victim.name(),
           "PROCESS_PID=" + pid,
           "PROCESS_UID=" + std::to_string(getuid()),
           std::string("OUTCOME=terminated"),
       }) {
    EXPECT_TRUE(HasField(fields, expected)) << expected;
  }

  // Nothing left to terminate: no call, no cycle writes anything.
  EXPECT_FALSE(KillProcessByName(victim.name()));
  KillPass pass;
  TProcInfoList list;
  pass.Run({victim.name(), "vv-not-running"}, true, list);
  EXPECT_EQ(log.records.size(), 1u);

  // The watch cycle's termination is recorded the same way.
  Victim cycled("vvcycled");
  ASSERT_GT(cycled.pid(), 0);
  pass.Run({"vv-not-running", cycled.name()}, true, list);
  ASSERT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.records[1].kind, TerminationRecordKind::Termination);
  EXPECT_EQ(log.records[1].name, cycled.name());
  EXPECT_EQ(log.records[1].pid, static_cast<std::uint32_t>(cycled.pid()));
  EXPECT_EQ(log.records[1].uid, std::optional<std::uint32_t>(getuid()));
  EXPECT_TRUE(log.records[1].succeeded);
}

TEST(TerminationLogTest, StopRequestsAreRecordedOnceWhileTheyRepeat_ScriptedBackend) {
  RecordingLog log;
  LogGuard guard(&log);
  testing::ScriptedProcessBackend backend;
  testing::BackendGuard backendGuard(&backend);
  backend.processes = {testing::Proc(0, "Idle"), testing::Proc(4242, "stuck.exe")};
  backend.terminateSucceeds = false;

  backend.serviceOpens = false;
  EXPECT_FALSE(KillProcessByName("stuck.exe"));
  EXPECT_FALSE(KillProcessByName("stuck.exe"));  // the same failure each second: once
  backend.serviceOpens = true;
  EXPECT_TRUE(KillProcessByName("stuck.exe"));
  // The watch cycle asks once for the entry: the same request again, not written.
  KillPass pass;
  TProcInfoList list;
  pass.Run({"stuck.exe"}, true, list);
  EXPECT_GE(backend.Count("stop stuck"), 4u);

  ASSERT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.records[0].kind, TerminationRecordKind::ServiceStopRequest);
  EXPECT_EQ(log.records[0].service, "stuck");
  EXPECT_EQ(log.records[0].pid, 4242u);
  EXPECT_FALSE(log.records[0].uid);  // the scripted backend does not tell it
  EXPECT_EQ(OutcomeText(log.records[0]), "service-not-opened");
  EXPECT_EQ(OutcomeText(log.records[1]), "stop-request-sent");

  const auto fields = JournalFields(log.records[1]);
  EXPECT_TRUE(HasField(fields, std::string("MESSAGE_ID=") + kServiceStopMessageId));
  EXPECT_TRUE(HasField(fields, "SERVICE=stuck"));
  EXPECT_TRUE(HasField(fields, "OUTCOME=stop-request-sent"));
  EXPECT_TRUE(HasField(fields,
                       "MESSAGE=Could not terminate blacklisted process stuck.exe "
                       "(PID 4242); asked service stuck to stop"));
  EXPECT_FALSE(std::any_of(fields.begin(), fields.end(),
                           [](const std::string& f) { return f.starts_with("PROCESS_UID="); }));
}

TEST(TerminationLogTest, NamesCannotForgeLinesOfTheirOwn) {
  TerminationRecord record;
  record.name = std::string("evil\nvivuve: Terminated x\x1b[2J\\");
  record.pid = 7;
  record.succeeded = true;
  const std::string message = MessageText(record);
  EXPECT_EQ(message,
            "Terminated blacklisted process evil\\x0Avivuve: Terminated x\\x1B[2J\\x5C (PID 7)");
  EXPECT_TRUE(HasField(JournalFields(record), "PROCESS_NAME=" + record.name));  // raw bytes
}

std::string RunCommand(const std::string& command) {
  std::string out;
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
    out.append(buffer.data(), n);
  return out;
}

// The system log with a real termination: read back from the journal where journald
// runs; where it does not, the record goes to standard error.
TEST(TerminationLogTest, SystemLogReachesTheJournalOrStandardError) {
  Victim victim("vvjournal");
  ASSERT_GT(victim.pid(), 0);
  const bool journal = fs::exists("/run/systemd/journal/socket");
  if (!journal) ::testing::internal::CaptureStderr();
  const bool killed = KillProcessByName(victim.name());
  const std::string err = journal ? std::string() : ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(killed);
  const std::string pid = std::to_string(victim.pid());

  if (!journal) {
    EXPECT_NE(err.find("vivuve: Terminated blacklisted process " + victim.name() + " (PID " + pid +
                       ", UID " + std::to_string(getuid()) + ")\n"),
              std::string::npos)
        << err;
    GTEST_SKIP() << "no journald here (no /run/systemd/journal/socket): checked standard error";
  }
  std::string found;
  for (int attempt = 0; attempt < 100 && found.empty(); ++attempt) {
    found =
        RunCommand("journalctl --no-pager -q -o verbose -t vivuve PROCESS_NAME=" + victim.name() +
                   " PROCESS_PID=" + pid);
    if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(found.find(std::string("MESSAGE_ID=") + kTerminationMessageId), std::string::npos)
      << found;
  EXPECT_NE(found.find("PRIORITY=5"), std::string::npos) << found;
  EXPECT_NE(found.find("OUTCOME=terminated"), std::string::npos) << found;
  EXPECT_NE(found.find("PROCESS_UID=" + std::to_string(getuid())), std::string::npos) << found;
}

}  // namespace
}  // namespace vivuve
