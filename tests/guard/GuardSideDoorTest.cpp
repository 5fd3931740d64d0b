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

#include "LineReader.h"
#include "UniqueFd.h"

namespace vivuve {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr auto kDeadline = 30s;

std::string g_skipReason;
std::string g_root;  // the private tmpfs, the only file system the guard marks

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

// A command run as nobody; killed and reaped when the test is done with it.
class AsNobody {
 public:
  explicit AsNobody(std::vector<std::string> argv) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(125);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ~AsNobody() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;

  pid_t pid() const { return pid_; }

  // Its wait status once it has ended, or nullopt when it runs on past the deadline.
  std::optional<int> Ended() {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

class GuardSideDoorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      g_skipReason = "needs root: the guard marks file systems and the programs run as nobody";
      return;
    }
    if (!g_root.empty() || !g_skipReason.empty()) return;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      g_skipReason = std::string("no mount namespace of its own: ") + std::strerror(errno);
      return;
    }
    char folder[] = "/tmp/vivuve-side-door-test-XXXXXX";
    if (::mkdtemp(folder) == nullptr ||
        ::mount("tmpfs", folder, "tmpfs", 0, "mode=0755,size=64m") != 0) {
      g_skipReason = std::string("cannot mount a private tmpfs: ") + std::strerror(errno);
      return;
    }
    g_root = folder;
    UniqueFd group(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY));
    if (!group.valid() || ::fanotify_mark(group.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM,
                                          FAN_OPEN_EXEC_PERM, AT_FDCWD, folder) != 0) {
      g_skipReason =
          std::string("no fanotify exec permission events here: ") + std::strerror(errno);
    }
  }

  static void TearDownTestSuite() {
    if (g_root.empty()) return;
    ::umount2(g_root.c_str(), MNT_DETACH);
    ::rmdir(g_root.c_str());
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
    if (guard_ > 0) {
      ::kill(guard_, SIGTERM);
      ::waitpid(guard_, nullptr, 0);
    }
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
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return false;
    guard_ = ::fork();
    if (guard_ == 0) {
      ::dup2(outPipe[1], STDOUT_FILENO);
      ::dup2(outPipe[1], STDERR_FILENO);
      ::execl(VIVUVE_GUARD_BINARY, VIVUVE_GUARD_BINARY, "--foreground", "--config-dir",
              conf_.c_str(), "--mark", g_root.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(outPipe[1]);
    lines_.Reset(UniqueFd(outPipe[0]));
    return guard_ > 0 && lines_.WaitForLine("vivuve-guard: ready", kDeadline).has_value();
  }

  std::string conf_, bin_, loader_;
  pid_t guard_ = -1;
  testing::LineReader lines_;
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
    AsNobody started(door.argv);
    const pid_t pid = started.pid();
    ASSERT_GT(pid, 0);
    const std::optional<int> status = started.Ended();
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
      const auto line = lines_.WaitForLine("vivuve-guard: Terminated blacklisted process", kDeadline);
      if (!line) break;
      recorded = line->find(pidPart) != std::string::npos;
    }
    EXPECT_TRUE(recorded) << "no record of PID " << pid;
  }
}

}  // namespace
}  // namespace vivuve
