// A dbus-daemon of the caller's own, configured like the system bus (its default deny
// policy) plus one policy file: the bus the guard's tests and benchmarks put the guard and
// its clients on.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace vivuve::testing {

// The system bus's default policy: nobody owns a name or calls a method unless a policy
// file allows it.
constexpr const char* kBusConfigHead = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>
)";

// A bus daemon of the test's own, listening in a folder everyone may enter.
class PrivateSystemBus {
 public:
  explicit PrivateSystemBus(std::string policyFile) : policyFile_(std::move(policyFile)) {}
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;
  ~PrivateSystemBus() { Stop(); }

  // Empty when it runs, or why not.
  std::string Start() {
    char folder[] = "/tmp/vivuve-bus-test-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return std::string("mkdtemp: ") + std::strerror(errno);
    dir_ = folder;
    ::chmod(folder, 0755);
    const std::string socket = dir_ + "/system_bus_socket";
    {
      std::ofstream config(dir_ + "/system.conf");
      config << kBusConfigHead << "  <listen>unix:path=" << socket << "</listen>\n"
             << "  <include>" << policyFile_ << "</include>\n</busconfig>\n";
    }
    int addressPipe[2];
    if (::pipe2(addressPipe, O_CLOEXEC) != 0) return "pipe failed";
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The daemon ends with its starter, even one that is killed.
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
      ::dup2(addressPipe[1], 3);
      const std::string configArg = "--config-file=" + dir_ + "/system.conf";
      ::execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", "--nopidfile",
               "--print-address=3", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(addressPipe[1]);
    // The daemon prints its address once it listens.
    std::string printed;
    char chunk[512];
    ssize_t n = 0;
    while (printed.find('\n') == std::string::npos &&
           (n = ::read(addressPipe[0], chunk, sizeof chunk)) > 0) {
      printed.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(addressPipe[0]);
    if (printed.find('\n') == std::string::npos) return "dbus-daemon did not start";
    address_ = "unix:path=" + socket;
    return std::string();
  }

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    dir_.clear();
  }

  const std::string& Address() const { return address_; }

 private:
  std::string policyFile_;
  pid_t pid_ = -1;
  std::string dir_;
  std::string address_;
};

}  // namespace vivuve::testing
