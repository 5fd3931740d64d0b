// The system guard against listed programs that run without an exec of their own file:
// through the dynamic loader and from a memfd. The real vivuve-guard binary marks only a
// private tmpfs in a mount namespace of the test's own; the programs run as nobody and
// are ended by the guard's connector, which records each. Needs root; skips otherwise.
#include <fcntl.h>
#include <grp.h>
#include <link.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "PrivateTmpfs.h"
#include "RealGuardProcess.h"

namespace vivuve {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr auto kDeadline = 30s;

std::string g_skipReason;
testing::PrivateTmpfs g_tmpfs;  // the only file system the guard marks
std::string g_root;             // where it is mounted

// The dynamic loader this test program names in its PT_INTERP header.
std::string SystemLoader() {
  std::string loader;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_INTERP) {
            *static_cast<std::string*>(data) =
                reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            return 1;
          }
        }
        return 0;
      },
      &loader);
  return loader;
}

class GuardSideDoorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      g_skipReason = "needs root: the guard marks file systems and the programs run as nobody";
      return;
    }
    if (g_tmpfs.mounted() || !g_skipReason.empty()) return;
    g_skipReason = g_tmpfs.Mount("vivuve-side-door-test", "mode=0755,size=64m");
    if (g_skipReason.empty()) g_skipReason = g_tmpfs.ExecPermissionEventsProblem();
    g_root = g_tmpfs.path();
  }

  static void TearDownTestSuite() {
    g_tmpfs.Unmount();
    g_root.clear();
  }

  void SetUp() override {
    if (!g_skipReason.empty()) GTEST_SKIP() << g_skipReason;
    loader_ = SystemLoader();
    if (loader_.empty()) GTEST_SKIP() << "this test program names no dynamic loader";
    conf_ = g_root + "/conf";
    bin_ = g_root + "/bin";
    for (const std::string& folder : {conf_, conf_ + "/blacklist.d", bin_}) {
      fs::create_directories(folder);
      ::chmod(folder.c_str(), 0755);
    }
  }

  void TearDown() override {
    guard_.Stop();
    if (!conf_.empty()) fs::remove_all(conf_);
    if (!bin_.empty()) fs::remove_all(bin_);
  }

  std::string Copy(const std::string& from, const std::string& name) {
    const std::string path = bin_ + "/" + name;
    fs::copy_file(from, path, fs::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Starts the guard with `names` as its policy; its standard output and error (where
  // its records go without a journal) are read line by line.
  bool StartGuard(const std::string& names) {
    {
      std::ofstream out(conf_ + "/blacklist.lst", std::ios::trunc);
      out << names;
    }
    ::chmod((conf_ + "/blacklist.lst").c_str(), 0644);
    return guard_.Start(conf_, g_root);
  }

  std::string conf_, bin_, loader_;
  testing::RealGuardProcess guard_{VIVUVE_GUARD_BINARY, kDeadline};
};

// Neither runs an exec of the listed file, so no permission event names it: the guard's
// connector ends each at once by the name of the program it runs, and records it.
TEST_F(GuardSideDoorTest, AListedProgramRunThroughTheLoaderOrFromAMemfdIsEndedAndRecorded) {
  const std::string listed = "vvgsd" + std::to_string(::getpid());
  const std::string program = Copy("/bin/sleep", listed);
  const std::string runner = Copy(VIVUVE_PROCESS_SHAPES, "vvgsdrunner");
  ASSERT_TRUE(StartGuard(listed + "\n")) << "the guard never said ready";
  struct Door {
    const char* what;
    std::vector<std::string> argv;
  };
  const Door doors[] = {
      {"the loader", {loader_, program, "600"}},
      {"a memfd", {runner, "memfd-exec", listed, program, "vvinnocent", "600"}},
  };
  for (const Door& door : doors) {
    SCOPED_TRACE(door.what);
    testing::ChildProcess started = testing::ChildProcess::Start(door.argv, kNobody);
    const pid_t pid = started.pid();
    ASSERT_TRUE(started.started());
    const std::optional<int> status = started.Ended(kDeadline);
    if (!status) {
      ADD_FAILURE() << "it ran on";
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "it ended by itself";
    // The record names the process as it shows itself, with its PID, and the guard as
    // the program that ended it.
    const std::string pidPart = "(PID " + std::to_string(pid) + ",";
    bool recorded = false;
    while (!recorded) {
      const auto line = guard_.WaitForLine("vivuve-guard: Terminated blacklisted process");
      if (!line) break;
      recorded = line->find(pidPart) != std::string::npos;
    }
    EXPECT_TRUE(recorded) << "no record of PID " << pid;
  }
}

// The PIDs of the processes that run the program of the memfd named `name`.
std::vector<pid_t> RunningFromMemfd(const std::string& name) {
  const std::string link = "/memfd:" + name + " (deleted)";
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    char target[256];
    const ssize_t n = ::readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == link) {
      pids.push_back(static_cast<pid_t>(std::stoi(pid)));
    }
  }
  return pids;
}

// The listed program forks at once and ends before the guard reads its name (the guard
// reads the connector a few milliseconds after the exec before it, the runner's): the
// child it left runs under its name and is ended all the same.
TEST_F(GuardSideDoorTest, WhatAListedProgramForkedBeforeItsNameWasReadIsEnded) {
  const std::string listed = "vvgsf" + std::to_string(::getpid());
  const std::string shapes = Copy(VIVUVE_PROCESS_SHAPES, "vvgsfshapes");
  ASSERT_TRUE(StartGuard(listed + "\n")) << "the guard never said ready";
  testing::ChildProcess started = testing::ChildProcess::Start(
      {shapes, "memfd-exec", listed, shapes, "vvinnocent", "fork-exit"}, kNobody);
  ASSERT_TRUE(started.started());
  // Ended by itself once it forked, or by the guard before.
  ASSERT_TRUE(started.Ended(kDeadline).has_value()) << "it ran on";
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  std::vector<pid_t> left = RunningFromMemfd(listed);
  while (!left.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    left = RunningFromMemfd(listed);
  }
  EXPECT_TRUE(left.empty()) << "what it forked runs on";
  for (const pid_t pid : left) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace vivuve
