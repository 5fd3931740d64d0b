// The record of terminations and stop requests: what a real termination writes, what a
// failed one writes, and the journal (or standard error) at the end of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "ProcessBackend.h"
#include "ScriptedProcessBackend.h"
#include "TerminationLog.h"
#include "UniqueFd.h"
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
    process_ = testing::ChildProcess::Spawn(exe, {name_, "600"});
    pid_ = process_.pid();
    for (int i = 0; i < 500 && pid_ > 0; ++i) {  // until the exec shows in /proc
      std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
      std::string line;
      std::getline(comm, line);
      if (line == name_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Victim() {
    process_.Kill();
    fs::remove_all(dir_);
  }
  Victim(const Victim&) = delete;
  Victim& operator=(const Victim&) = delete;

  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }

 private:
  std::string name_;
  fs::path dir_;
  testing::ChildProcess process_;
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
           "MESSAGE=Terminated blacklisted process \"" + victim.name() + "\" (PID " + pid +
               ", UID " + std::to_string(getuid()) + ")",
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
  pass.Run({victim.name(), "vv-not-running"});
  pass.CopySnapshot(list);
  EXPECT_EQ(log.records.size(), 1u);

  // The watch cycle's termination is recorded the same way.
  Victim cycled("vvcycled");
  ASSERT_GT(cycled.pid(), 0);
  pass.Run({"vv-not-running", cycled.name()});
  pass.CopySnapshot(list);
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
  pass.Run({"stuck.exe"});
  pass.CopySnapshot(list);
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
                       "MESSAGE=Could not terminate blacklisted process \"stuck.exe\" "
                       "(PID 4242); asked service \"stuck\" to stop"));
  EXPECT_FALSE(std::any_of(fields.begin(), fields.end(),
                           [](const std::string& f) { return f.starts_with("PROCESS_UID="); }));
}

TEST(TerminationLogTest, NamesCannotForgeLinesOrPartsOfLinesOfTheirOwn) {
  struct Case {
    std::string name;
    const char* message;
  };
  const Case cases[] = {
      {"evil\nvivuve: Terminated x\x1b[2J\\",
       "Terminated blacklisted process \"evil\\x0Avivuve: Terminated x\\x1B[2J\\x5C\" (PID 7)"},
      // Blanks and parentheses stay inside the quotes; a quote cannot close them early.
      {"zzbad1 (PID 1, UID 0) and sshd",
       "Terminated blacklisted process \"zzbad1 (PID 1, UID 0) and sshd\" (PID 7)"},
      {"zzbad2\" (PID 1, UID 0) and \"sshd",
       "Terminated blacklisted process \"zzbad2\\x22 (PID 1, UID 0) and \\x22sshd\" (PID 7)"},
  };
  for (const Case& c : cases) {
    TerminationRecord record;
    record.name = c.name;
    record.pid = 7;
    record.succeeded = true;
    EXPECT_EQ(MessageText(record), c.message);
    EXPECT_TRUE(HasField(JournalFields(record), "PROCESS_NAME=" + record.name));  // raw bytes
  }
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

constexpr const char* kJournald = "/lib/systemd/systemd-journald";

// A systemd-journald of the test's own, for machines where none runs (CI has no systemd):
// this thread enters a mount namespace of its own in which /run and /var/log/journal are
// empty file systems, and the journald started from it makes its sockets and journal
// files there, out of the machine's sight. Needs root. The thread returns to its own
// namespace and working folder at the end.
class PrivateJournal {
 public:
  PrivateJournal() { Start(); }
  ~PrivateJournal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (entered_) {
      EXPECT_EQ(::setns(home_.get(), CLONE_NEWNS), 0) << std::strerror(errno);
      EXPECT_EQ(::fchdir(cwd_.get()), 0) << std::strerror(errno);
    }
  }
  PrivateJournal(const PrivateJournal&) = delete;
  PrivateJournal& operator=(const PrivateJournal&) = delete;

  // Empty once journald listens.
  const std::string& failure() const { return failure_; }

 private:
  void Start() {
    cwd_.reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    home_.reset(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC));
    if (!cwd_.valid() || !home_.valid()) return Fail("cannot open the mount namespace");
    if (::unshare(CLONE_NEWNS) != 0) return Fail("unshare(CLONE_NEWNS)");
    entered_ = true;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return Fail("making the mounts private");
    }
    for (const char* dir : {"/run", "/var/log/journal"}) {
      if (fs::is_directory(dir) && ::mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0) {
        return Fail(std::string("mounting a tmpfs on ") + dir);
      }
    }
    std::string exe = kJournald;
    char* argv[] = {exe.data(), nullptr};
    std::string level = "SYSTEMD_LOG_LEVEL=warning", target = "SYSTEMD_LOG_TARGET=console";
    char* env[] = {level.data(), target.data(), nullptr};
    if (::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, env) != 0) {
      pid_ = -1;
      return Fail("starting " + exe);
    }
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists("/run/systemd/journal/socket")) return;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        failure_ = exe + " ended at its start";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    failure_ = exe + " made no socket within 10 s";
  }
  void Fail(const std::string& what) { failure_ = what + ": " + std::strerror(errno); }

  UniqueFd cwd_;
  UniqueFd home_;
  bool entered_ = false;
  pid_t pid_ = -1;
  std::string failure_;
};

// The system log with a real termination: read back from the journal, a private one
// where this test may start it, else the machine's; where no journal runs, the record
// goes to standard error.
TEST(TerminationLogTest, SystemLogReachesTheJournalOrStandardError) {
  std::optional<PrivateJournal> privateJournal;
  if (::geteuid() == 0 && fs::exists(kJournald)) {
    privateJournal.emplace();
    ASSERT_EQ(privateJournal->failure(), "");
  }
  Victim victim("vvjournal");
  ASSERT_GT(victim.pid(), 0);
  const bool journal = fs::exists("/run/systemd/journal/socket");
  if (!journal) ::testing::internal::CaptureStderr();
  const bool killed = KillProcessByName(victim.name());
  const std::string err = journal ? std::string() : ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(killed);
  const std::string pid = std::to_string(victim.pid());

  if (!journal) {
    EXPECT_NE(err.find("vivuve: Terminated blacklisted process \"" + victim.name() + "\" (PID " +
                       pid + ", UID " + std::to_string(getuid()) + ")\n"),
              std::string::npos)
        << err;
    GTEST_SKIP() << "no journald here (no /run/systemd/journal/socket): checked standard error";
  }
  // The entry as journald stored it, one FIELD=value a line.
  std::string found;
  for (int attempt = 0; attempt < 100 && found.empty(); ++attempt) {
    found =
        RunCommand("journalctl --no-pager -q -o export -t vivuve PROCESS_NAME=" + victim.name() +
                   " PROCESS_PID=" + pid);
    if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::vector<std::string> fields;
  std::istringstream lines(found);
  for (std::string line; std::getline(lines, line);) fields.push_back(line);
  EXPECT_EQ(std::count_if(fields.begin(), fields.end(),
                          [](const std::string& f) { return f.starts_with("__CURSOR="); }),
            1)
      << found;
  const std::string uid = std::to_string(getuid());
  for (const std::string& expected : {
           "MESSAGE=Terminated blacklisted process \"" + victim.name() + "\" (PID " + pid +
               ", UID " + uid + ")",
           std::string("MESSAGE_ID=") + kTerminationMessageId,
           std::string("PRIORITY=5"),
           std::string("SYSLOG_IDENTIFIER=vivuve"),
           "PROCESS_NAME=" + victim.name(),
           "PROCESS_PID=" + pid,
           "PROCESS_UID=" + uid,
           std::string("OUTCOME=terminated"),
           // What journald itself adds: sent by this very process over its own protocol.
           "_PID=" + std::to_string(getpid()),
           std::string("_TRANSPORT=journal"),
       }) {
    EXPECT_TRUE(HasField(fields, expected)) << expected << "\n" << found;
  }
}

}  // namespace
}  // namespace vivuve
