// The system guard (vivuve-guard) with the users' own lists from the bus: the guard on a
// private bus daemon configured like the system bus (--bus), in a mount namespace of this
// program's own where a private tmpfs mounted over FOLDER is all the guard marks. Runs as
// root; the execs are made by the user nobody.
//
//   bench_guard_bus calls GUARD FOLDER CALLS LOOPS EXECS
//       nobody's list (50 names, the listed one among them) replaced by CALLS calls of
//       SetUserBlacklist in a loop, LOOPS times, while nobody starts a listed copy of touch
//       (each timed from execve to its EPERM inside the child) and an unlisted copy of true
//       (posix_spawn and wait) in turn; against EXECS of each with the list in force and no
//       calls (before each loop), and EXECS unlisted ones without the guard (half before
//       the guard starts, half after it ended).
//
//   bench_guard_bus storm GUARD FOLDER EXECS
//       root's execs of an unlisted program that asks the guard every time (its folder
//       may be written by anyone, so it is never ignore-marked), EXECS of them without the
//       guard, then EXECS while nobody storms the bus: 8 connections replacing full lists
//       (4096 names) back to back, and calls of GetStatus that carry a socket whose last
//       close() lingers 5 s.
//
//   bench_guard_bus tray GUARD VIVUVE TRIGGERS FOLDER STARTS SLEEPER X11
//       the tray program VIVUVE run by nobody on $DISPLAY with DBUS_SYSTEM_BUS_ADDRESS on
//       the guard's bus and a blacklist.lst of 50 names, SLEEPER and X11 among them; once
//       the guard holds its list, nobody starts SLEEPER (a copy of sleep) STARTS times from
//       a new folder each, and TRIGGERS's "windows" mode starts X11 (a copy of TRIGGERS)
//       STARTS times, counting the windows mapped.
//
// Every process started here ends with it: by its PID at the end, and by its parent-death
// signal when this program is killed.
#include <grp.h>
#include <netinet/in.h>
#include <systemd/sd-bus.h>

#include <cinttypes>
#include <memory>
#include <random>

#include "GuardBenchSupport.h"
#include "PrivateSystemBus.h"
#include "SystemGuardBusContract.h"

namespace {

namespace fs = std::filesystem;
using namespace bench;

constexpr const char* kListedName = "zzvvbusbench";
constexpr int kNamesPerList = 50;

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

Bus Connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  Bus owned(bus);
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    return nullptr;
  }
  return owned;
}

// True when the guard answered the call with success.
bool SetList(sd_bus* bus, const std::vector<std::string>& names) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, vivuve::kGuardBusName, vivuve::kGuardObjectPath,
                                     vivuve::kGuardInterface, "SetUserBlacklist") < 0) {
    return false;
  }
  sd_bus_message_open_container(call, 'a', "s");
  for (const std::string& name : names) sd_bus_message_append_basic(call, 's', name.c_str());
  sd_bus_message_close_container(call);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call(bus, call, 0, &error, &reply);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return r >= 0;
}

// The user entries the guard holds (GetStatus), or -1 when it did not answer.
long UserEntries(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  long entries = -1;
  if (sd_bus_call_method(bus, vivuve::kGuardBusName, vivuve::kGuardObjectPath,
                         vivuve::kGuardInterface, "GetStatus", &error, &reply, "") >= 0) {
    const char* mode = nullptr;
    std::uint32_t system = 0;
    std::uint32_t user = 0;
    if (sd_bus_message_read(reply, "suu", &mode, &system, &user) >= 0) entries = user;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return entries;
}

// In a forked child of root: nobody for good, with no groups, ending with this process.
// The private bus daemon, started with this process's standard error on /dev/null (the
// daemon complains there that it may not raise its descriptor limit); empty, or why not.
std::string StartQuietly(vivuve::testing::PrivateSystemBus& daemon) {
  vivuve::UniqueFd saved(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  vivuve::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (saved.valid() && null.valid()) ::dup2(null.get(), STDERR_FILENO);
  std::string why = daemon.Start();
  if (saved.valid()) ::dup2(saved.get(), STDERR_FILENO);
  return why;
}

bool BecomeNobodyForGood(pid_t parent) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 &&
         ::getppid() == parent;
}

// A child, killed by its PID and reaped when it has not ended by the end.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Stop(std::chrono::milliseconds(0)); }

  void Adopt(pid_t pid) { pid_ = pid; }
  pid_t Pid() const { return pid_; }
  bool Running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, &status_, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
  }
  // SIGTERM, then SIGKILL when it has not ended within `grace`; its wait status.
  int Stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return status_;
    if (grace.count() > 0) ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + grace;
    while (::waitpid(pid_, &status_, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// ------------------------------------------------------------------- calls in a loop

std::vector<std::string> VariedList(int call) {
  std::vector<std::string> names = {kListedName};
  for (int k = 1; k < kNamesPerList; ++k) {
    names.push_back("zzvvbus" + std::to_string(call) + "-" + std::to_string(k));
  }
  return names;
}

// The client as nobody in a forked child: sets the first list and says "listed"; on each
// of `loops` bytes from the parent, replaces it `calls` times in a loop and says
// "done OK FAILED NS"; on the next byte, leaves.
[[noreturn]] void CallerMain(const std::string& address, int calls, int loops, int toParent,
                             int fromParent) {
  const auto say = [&](const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(toParent, text.data(), text.size());
  };
  const auto waitGo = [&] {
    char byte = 0;
    if (::read(fromParent, &byte, 1) != 1) ::_exit(4);
  };
  Bus bus = Connect(address);
  if (!bus) {
    say("no connection");
    ::_exit(3);
  }
  say(SetList(bus.get(), VariedList(0)) ? "listed" : "refused");
  int call = 0;
  for (int loop = 0; loop < loops; ++loop) {
    waitGo();
    int ok = 0;
    int failed = 0;
    const std::int64_t start = MonotonicNs();
    for (int i = 0; i < calls; ++i) (SetList(bus.get(), VariedList(++call)) ? ok : failed) += 1;
    say("done " + std::to_string(ok) + " " + std::to_string(failed) + " " +
        std::to_string(MonotonicNs() - start));
  }
  waitGo();
  ::_exit(0);
}

struct Execs {
  std::vector<std::int64_t> unlisted, listed;
  int failed = 0;       // unlisted execs that did not run to a clean exit
  int ran = 0;          // listed starts that ran
  int otherErrors = 0;  // listed starts refused with another error than EPERM
};

bool ListedStart(ListedStarter& starter, const std::string& program, const std::string& out,
                 Execs& execs) {
  static int serial = 0;
  const std::optional<ListedOutcome> outcome =
      starter.Start(program, out + "/" + std::to_string(serial++));
  if (!outcome) return false;
  TallyListed(*outcome, execs.ran, execs.otherErrors, execs.listed);
  return true;
}

void UnlistedStart(const std::string& program, Execs& execs) {
  const std::int64_t took = SpawnAndWait(program);
  if (took < 0) {
    ++execs.failed;
  } else {
    execs.unlisted.push_back(took);
  }
}

// `count` unlisted execs, each after a listed start when `listed` is not empty; as nobody.
bool ExecPhase(int count, const std::string& unlisted, const std::string& listed,
               const std::string& out, ListedStarter& starter, Execs& execs) {
  if (!BecomeNobody()) return false;
  for (int i = 0; i < count; ++i) {
    if (!listed.empty() && !ListedStart(starter, listed, out, execs)) return false;
    UnlistedStart(unlisted, execs);
  }
  return BecomeRoot();
}

int RunCalls(const std::string& guardBinary, const std::string& root, int calls, int loops,
             int execs) {
  // No system names: nobody's list alone.
  if (const std::string why = GuardFolders(root, "", {"out"}); !why.empty()) {
    std::printf("    skipped: %s\n", why.c_str());
    return 0;
  }
  const std::string conf = root + "/conf";
  const std::string bin = root + "/bin";
  const std::string out = root + "/out";
  ::chmod(out.c_str(), 0777);
  const std::string unlisted = bin + "/zzvvtrue";
  const std::string listed = bin + "/" + kListedName;
  if (!CopyProgram("/usr/bin/true", unlisted) || !CopyProgram("/usr/bin/touch", listed)) {
    std::fprintf(stderr, "bench_guard_bus: cannot copy /usr/bin/true and /usr/bin/touch\n");
    return 1;
  }
  vivuve::testing::PrivateSystemBus daemon(VIVUVE_GUARD_BUS_POLICY);
  if (const std::string why = StartQuietly(daemon); !why.empty()) {
    std::printf("    skipped: no private bus daemon: %s\n", why.c_str());
    return 0;
  }
  Guard guard(guardBinary, conf, root, root + "/guard.log", daemon.Address());
  ListedStarter starter;
  Execs without, quiet, during;
  const int half = std::max(1, execs / 2);

  if (!ExecPhase(half, unlisted, {}, out, starter, without)) return 1;
  if (!guard.Start()) return 1;

  int toParent[2];
  int fromParent[2];
  if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(fromParent, O_CLOEXEC) != 0) return 1;
  vivuve::UniqueFd linesEnd(toParent[0]);
  vivuve::UniqueFd goEnd(fromParent[1]);
  const int linesFd = linesEnd.get();
  Child caller;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    if (!BecomeNobodyForGood(parent)) ::_exit(2);
    CallerMain(daemon.Address(), calls, loops, toParent[1], fromParent[0]);
  }
  caller.Adopt(pid);
  ::close(toParent[1]);
  ::close(fromParent[0]);
  vivuve::testing::LineReader lines;
  lines.Reset(std::move(linesEnd));
  const auto go = [&] {
    const char byte = 1;
    return ::write(goEnd.get(), &byte, 1) == 1;
  };
  if (lines.WaitForLine("", kGuardDeadline) != "listed") {
    std::fprintf(stderr, "bench_guard_bus: nobody's first list was not taken\n");
    return 1;
  }
  // Each loop of calls after execs with the list and no calls; execs in turn until the
  // client says the loop is done.
  int ok = 0;
  int failed = 0;
  long long loopNs = 0;
  std::int64_t guardCpu = 0;
  for (int loop = 0; loop < loops; ++loop) {
    if (!ExecPhase(std::max(1, execs / loops), unlisted, listed, out, starter, quiet)) return 1;
    const std::int64_t guardCpuBefore = guard.CpuNs();
    if (!go() || !BecomeNobody()) return 1;
    pollfd done{linesFd, POLLIN, 0};
    do {
      if (!ListedStart(starter, listed, out, during)) return 1;
      UnlistedStart(unlisted, during);
    } while (::poll(&done, 1, 0) == 0);
    if (!BecomeRoot()) return 1;
    guardCpu += guard.CpuNs() - guardCpuBefore;
    const std::optional<std::string> summary = lines.WaitForLine("", kGuardDeadline);
    int loopOk = 0;
    int loopFailed = 0;
    long long ns = 0;
    if (!summary ||
        std::sscanf(summary->c_str(), "done %d %d %lld", &loopOk, &loopFailed, &ns) != 3) {
      std::fprintf(stderr, "bench_guard_bus: the client's loop failed: %s\n",
                   summary ? summary->c_str() : "(no answer)");
      return 1;
    }
    ok += loopOk;
    failed += loopFailed;
    loopNs += ns;
  }
  go();
  caller.Stop(std::chrono::seconds(3));
  guard.Stop();
  if (!ExecPhase(half, unlisted, {}, out, starter, without)) return 1;
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) ++files;

  const double seconds = static_cast<double>(loopNs) / 1e9;
  std::printf(
      "    nobody's list (%d names, the listed one among them) replaced by %d calls of\n"
      "    SetUserBlacklist in a loop, %d times, while nobody starts a listed copy of touch and\n"
      "    an unlisted copy of true in turn (the guard has nobody's list only, on a private bus)\n",
      kNamesPerList, calls, loops);
  const int total = calls * loops;
  std::printf(
      "      calls answered: %d of %d (%d errors) in %.2f s, %.0f a second; the guard's CPU"
      " %.0f us per call   goal all answered  %s\n",
      ok, total, failed, seconds, seconds > 0 ? ok / seconds : 0.0,
      Us(static_cast<double>(guardCpu) / std::max(1, total)), Verdict(ok == total));
  const double refusal = Us(Median(during.listed));
  std::printf(
      "      listed program, execve to its EPERM during the calls: median %.0f us, maximum"
      " %.0f us (%zu refused, %d other errors); with the list and no calls: median %.0f us,"
      " maximum %.0f us (%zu)   goal median <= 100 us  %s\n",
      refusal, Us(Max(during.listed)), during.listed.size(), during.otherErrors,
      Us(Median(quiet.listed)), Us(Max(quiet.listed)), quiet.listed.size(),
      Verdict(refusal <= 100.0 && !during.listed.empty() && during.otherErrors == 0));
  std::printf(
      "      listed starts that ran: %d of %zu during the calls, %d of %zu with the list and no"
      " calls; files the program left: %d   goal 0  %s\n",
      during.ran, during.listed.size() + during.ran + during.otherErrors, quiet.ran,
      quiet.listed.size() + quiet.ran + quiet.otherErrors, files,
      Verdict(during.ran == 0 && quiet.ran == 0 && files == 0));
  const double unlistedDuring = Median(during.unlisted);
  const double unlistedQuiet = Median(quiet.unlisted);
  const double unlistedWithout = Median(without.unlisted);
  const double beside = unlistedQuiet / unlistedWithout;
  std::printf(
      "      unlisted program, repeated execs: median %.0f us, maximum %.0f us during the calls"
      " (%zu); %.0f us, maximum %.0f us with the list and no calls (%zu); %.0f us without the"
      " guard (%zu); %d failed\n",
      Us(unlistedDuring), Us(Max(during.unlisted)), during.unlisted.size(), Us(unlistedQuiet),
      Us(Max(quiet.unlisted)), quiet.unlisted.size(), Us(unlistedWithout), without.unlisted.size(),
      during.failed + quiet.failed + without.failed);
  // The goal is for an exec beside a user's list; a list replaced thousands of times a
  // second is shown beside it: the caller, the bus daemon and the guard then share the
  // CPUs with the execs.
  std::printf(
      "        with the list and no calls against without the guard: %.3f x   goal <= 1.05 x"
      "  %s\n"
      "        during the calls against without the guard: %.3f x (against with the list and"
      " no calls: %.3f x)\n",
      beside, Verdict(beside <= 1.05), unlistedDuring / unlistedWithout,
      unlistedDuring / unlistedQuiet);
  return 0;
}

// ------------------------------------------------------------------- a bus storm

void ShowFile(const std::string& path);

constexpr int kStormConnections = 8;
constexpr int kLingerSeconds = 5;

double Percentile(std::vector<std::int64_t> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return static_cast<double>(values[at]);
}

// A socket whose last close() waits: connected to a listener that never reads, its send
// queue full, SO_LINGER set.
vivuve::UniqueFd LingeringSocket(vivuve::UniqueFd& listener) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!listener.valid()) {
    listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1024) != 0) {
      return vivuve::UniqueFd();
    }
  }
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return vivuve::UniqueFd();
  }
  vivuve::UniqueFd stuck(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  ::connect(stuck.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  pollfd connected{stuck.get(), POLLOUT, 0};
  if (::poll(&connected, 1, 1000) != 1) return vivuve::UniqueFd();
  static char chunk[65536];
  while (::send(stuck.get(), chunk, sizeof chunk, MSG_NOSIGNAL) > 0) {
  }
  const linger lingering{1, kLingerSeconds};
  ::setsockopt(stuck.get(), SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering);
  return stuck;
}

// The storm as nobody, in a forked child, until the parent closes `stopFd`: says
// "storming" once the first lists are held, then "calls N fds M" at the end.
[[noreturn]] void StormMain(const std::string& address, int toParent, int stopFd) {
  const auto say = [&](const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(toParent, text.data(), text.size());
  };
  std::vector<Bus> buses;
  for (int i = 0; i < kStormConnections; ++i) {
    Bus bus = Connect(address);
    if (!bus) {
      say("no connection");
      ::_exit(3);
    }
    buses.push_back(std::move(bus));
  }
  const auto fullList = [](long serial) {
    std::vector<std::string> names;
    names.reserve(vivuve::kGuardMaxUserNames);
    for (std::size_t k = 0; k < vivuve::kGuardMaxUserNames; ++k) {
      names.push_back("zzvvstorm" + std::to_string(serial) + "-" + std::to_string(k));
    }
    return names;
  };
  for (Bus& bus : buses) SetList(bus.get(), fullList(0));
  say("storming");
  Bus fdBus = Connect(address);
  vivuve::UniqueFd listener;
  long calls = 0;
  long fds = 0;
  pollfd stop{stopFd, POLLIN, 0};
  for (long round = 0; ::poll(&stop, 1, 0) == 0; ++round) {
    for (Bus& bus : buses) {
      SetList(bus.get(), fullList(++calls));
      if (::poll(&stop, 1, 0) != 0) break;
    }
    // The bus daemon refuses such a call and closes the socket itself, which holds the
    // daemon (not the guard) for the linger: now and then, so that the lists keep coming.
    if (round % 16 != 0) continue;
    vivuve::UniqueFd stuck = LingeringSocket(listener);
    if (fdBus && stuck.valid()) {
      sd_bus_message* call = nullptr;
      if (sd_bus_message_new_method_call(fdBus.get(), &call, vivuve::kGuardBusName,
                                         vivuve::kGuardObjectPath, vivuve::kGuardInterface,
                                         "GetStatus") >= 0 &&
          sd_bus_message_append(call, "h", stuck.get()) >= 0) {
        sd_bus_call(fdBus.get(), call, 0, nullptr, nullptr);
        ++fds;
      }
      sd_bus_message_unref(call);
    }
  }
  say("calls " + std::to_string(calls) + " fds " + std::to_string(fds));
  ::_exit(0);
}

int RunStorm(const std::string& guardBinary, const std::string& root, int execs) {
  if (const std::string why = GuardFolders(root, "zzvvstormlisted\n", {"open"}); !why.empty()) {
    std::printf("    skipped: %s\n", why.c_str());
    return 0;
  }
  const std::string conf = root + "/conf";
  const std::string open = root + "/open";
  ::chmod(open.c_str(), 0777);  // anybody may write there: the program is never marked
  const std::string program = open + "/zzvvstormtrue";
  if (!CopyProgram("/usr/bin/true", program)) return 1;
  vivuve::testing::PrivateSystemBus daemon(VIVUVE_GUARD_BUS_POLICY);
  if (const std::string why = StartQuietly(daemon); !why.empty()) {
    std::printf("    skipped: no private bus daemon: %s\n", why.c_str());
    return 0;
  }
  std::vector<std::int64_t> without, during;
  int failed = 0;
  for (int i = 0; i < execs; ++i) {
    const std::int64_t took = SpawnAndWait(program);
    took < 0 ? ++failed : (without.push_back(took), 0);
  }
  Guard guard(guardBinary, conf, root, root + "/guard.log", daemon.Address());
  if (!guard.Start()) return 1;

  int toParent[2];
  int stopPipe[2];
  if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(stopPipe, O_CLOEXEC) != 0) return 1;
  vivuve::UniqueFd linesEnd(toParent[0]);
  vivuve::UniqueFd stopEnd(stopPipe[1]);
  Child storm;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    if (!BecomeNobodyForGood(parent)) ::_exit(2);
    StormMain(daemon.Address(), toParent[1], stopPipe[0]);
  }
  storm.Adopt(pid);
  ::close(toParent[1]);
  ::close(stopPipe[0]);
  vivuve::testing::LineReader lines;
  lines.Reset(std::move(linesEnd));
  if (lines.WaitForLine("", kGuardDeadline) != "storming") {
    std::fprintf(stderr, "bench_guard_bus: the storm did not start\n");
    return 1;
  }
  for (int i = 0; i < execs; ++i) {
    const std::int64_t took = SpawnAndWait(program);
    took < 0 ? ++failed : (during.push_back(took), 0);
  }
  stopEnd.reset();
  const std::optional<std::string> summary =
      lines.WaitForLine("calls", kGuardDeadline + std::chrono::seconds(2 * kLingerSeconds));
  storm.Stop(std::chrono::seconds(3));
  guard.Stop();
  if (!summary) ShowFile(root + "/guard.log");

  std::printf(
      "    root's execs of an unlisted program that asks the guard each time, while nobody\n"
      "    replaces full lists (%zu names) on %d connections back to back and sends calls that\n"
      "    carry a socket whose last close() lingers %d s (%s; such a call holds the bus\n"
      "    daemon, which refuses it and closes the socket, for the linger)\n",
      vivuve::kGuardMaxUserNames, kStormConnections, kLingerSeconds,
      summary ? summary->c_str() : "the storm said nothing");
  std::printf(
      "      during the storm: median %.0f us, p99 %.0f us, maximum %.0f us (%zu); without the"
      " guard: median %.0f us, p99 %.0f us, maximum %.0f us (%zu); %d failed\n",
      Us(Median(during)), Us(Percentile(during, 0.99)), Us(Max(during)), during.size(),
      Us(Median(without)), Us(Percentile(without, 0.99)), Us(Max(without)), without.size(), failed);
  const double ratio = Percentile(during, 0.99) / std::max(1.0, Percentile(without, 0.99));
  std::printf("        p99 against without the guard: %.2f x   goal <= 1.5 x  %s\n", ratio,
              Verdict(ratio <= 1.5 && failed == 0));
  const bool neverWaited = Max(during) < kLingerSeconds * 1e9 / 2;
  std::printf(
      "        longest exec against the %d s a lingering close() holds: %.0f ms   goal"
      " shorter  %s\n",
      kLingerSeconds, Max(during) / 1e6, Verdict(neverWaited));
  return 0;
}

// ------------------------------------------------------------- the tray program

struct TrayArgs {
  std::string guard, vivuve, triggers, root, sleeper, x11;
  int starts = 50;
};

// Starts the tray program as nobody in `home`, its output in `log`.
bool StartTray(const TrayArgs& a, const std::string& home, const std::string& log,
               const std::string& busAddress, Child& tray) {
  const char* display = std::getenv("DISPLAY");
  const std::string displayVar = std::string("DISPLAY=") + (display ? display : "");
  const std::string busVar = "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress;
  const std::string runVar = "XDG_RUNTIME_DIR=" + home + "/run";
  const std::string lockVar = "VIVUVE_LOCK_DIR=" + home + "/run";
  const std::string homeVar = "HOME=" + home;
  const char* env[] = {displayVar.c_str(),
                       busVar.c_str(),
                       runVar.c_str(),
                       lockVar.c_str(),
                       homeVar.c_str(),
                       "QT_QPA_PLATFORM=xcb",
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                       "PATH=/usr/bin:/bin",
                       nullptr};
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;
  vivuve::UniqueFd logFd(out);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::dup2(logFd.get(), STDOUT_FILENO);
    ::dup2(logFd.get(), STDERR_FILENO);
    if (::chdir(home.c_str()) != 0 || !BecomeNobodyForGood(parent)) ::_exit(126);
    ::execle(a.vivuve.c_str(), a.vivuve.c_str(), static_cast<char*>(nullptr), env);
    ::_exit(127);
  }
  tray.Adopt(pid);
  return true;
}

void ShowFile(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) std::fprintf(stderr, "  %s\n", line.c_str());
}

// Runs TRIGGERS's "windows" mode as nobody on `program`; its output lines, printed with
// two more spaces, and the windows it counted (-1 when it said none).
int CountWindowsAsNobody(const std::string& triggers, const std::string& program, int starts) {
  int outPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    if (!BecomeNobodyForGood(parent)) ::_exit(126);
    const std::string count = std::to_string(starts);
    ::execl(triggers.c_str(), triggers.c_str(), "windows", program.c_str(), count.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  Child counter;
  counter.Adopt(pid);
  ::close(outPipe[1]);
  vivuve::UniqueFd readEnd(outPipe[0]);
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(readEnd.get(), chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  counter.Stop(std::chrono::seconds(3));
  int mapped = -1;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    std::printf("  %s\n", line.c_str());
    const std::size_t at = line.find("window mapped in ");
    if (at != std::string::npos) mapped = std::atoi(line.c_str() + at + 17);
    begin = end + 1;
  }
  return mapped;
}

int RunTray(const TrayArgs& a) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::printf("    skipped: no DISPLAY for the tray program\n");
    return 0;
  }
  const std::string& root = a.root;
  // No system names: nobody's list alone.
  if (const std::string why = GuardFolders(root, "", {"home", "home/run"}); !why.empty()) {
    std::printf("    skipped: %s\n", why.c_str());
    return 0;
  }
  const std::string conf = root + "/conf";
  const std::string bin = root + "/bin";
  const std::string home = root + "/home";
  {
    std::ofstream list(home + "/blacklist.lst", std::ios::binary);
    for (int i = 1; i <= 48; ++i) list << "vvb-no-such-program-" << i << ".exe\r\n";
    list << a.sleeper << "\r\n" << a.x11 << "\r\n";
  }
  if (::chown(home.c_str(), kNobody, kNobody) != 0 ||
      ::chown((home + "/blacklist.lst").c_str(), kNobody, kNobody) != 0 ||
      ::chown((home + "/run").c_str(), kNobody, kNobody) != 0 ||
      ::chmod((home + "/run").c_str(), 0700) != 0) {
    std::fprintf(stderr, "bench_guard_bus: cannot give nobody its folders\n");
    return 1;
  }
  const std::string sleeper = bin + "/" + a.sleeper;
  const std::string x11 = bin + "/" + a.x11;
  if (!CopyProgram("/bin/sleep", sleeper) || !CopyProgram(a.triggers, x11)) {
    std::fprintf(stderr, "bench_guard_bus: cannot copy sleep and the X11 program\n");
    return 1;
  }
  vivuve::testing::PrivateSystemBus daemon(VIVUVE_GUARD_BUS_POLICY);
  if (const std::string why = StartQuietly(daemon); !why.empty()) {
    std::printf("    skipped: no private bus daemon: %s\n", why.c_str());
    return 0;
  }
  Guard guard(a.guard, conf, root, root + "/guard.log", daemon.Address());
  if (!guard.Start()) return 1;

  Child tray;
  const std::string log = root + "/vivuve.log";
  const std::int64_t trayStart = MonotonicNs();
  if (!StartTray(a, home, log, daemon.Address(), tray)) return 1;
  long entries = 0;
  {
    Bus bus = Connect(daemon.Address());
    const auto until = std::chrono::steady_clock::now() + kGuardDeadline;
    while (bus && (entries = UserEntries(bus.get())) <= 0 &&
           std::chrono::steady_clock::now() < until && tray.Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const double listAfter = static_cast<double>(MonotonicNs() - trayStart) / 1e9;
  if (entries <= 0) {
    std::fprintf(stderr, "bench_guard_bus: the guard never held nobody's list (%s)\n",
                 tray.Running() ? "the tray program runs" : "the tray program ended");
    ShowFile(log);
    return 1;
  }
  std::printf(
      "    the tray program's list reached the guard %.1f s after its start: %ld user entries"
      " (GetStatus, polled)\n",
      listAfter, entries);

  // The sleeper from a new folder for each start; a start that runs is killed after 5 s
  // unless the tray program ends it first.
  std::printf(
      "    a. the listed sleeper (%s, a copy of sleep) from a new folder each start, %d starts"
      " by nobody\n",
      a.sleeper.c_str(), a.starts);
  ListedStarter starter;
  Execs execs;
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pauseMs(0, 99);
  for (int i = 0; i < a.starts; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
    const std::string folder = root + "/fresh-" + std::to_string(i);
    const std::string program = folder + "/" + a.sleeper;
    if (::mkdir(folder.c_str(), 0755) != 0 || !CopyProgram(sleeper, program) || !BecomeNobody()) {
      return 1;
    }
    const std::optional<ListedOutcome> outcome = starter.Start(program, "600");
    if (!BecomeRoot() || !outcome) return 1;
    if (outcome->ran) {
      ++execs.ran;
    } else if (outcome->error != EPERM) {
      ++execs.otherErrors;
    } else {
      execs.listed.push_back(outcome->ns);
    }
    fs::remove_all(folder);
  }
  const double median = Us(Median(execs.listed));
  const double max = Us(Max(execs.listed));
  std::printf("      starts that ran: %d of %d   goal 0  %s\n", execs.ran, a.starts,
              Verdict(execs.ran == 0 && static_cast<int>(execs.listed.size()) == a.starts));
  std::printf(
      "      execve to its EPERM: median %.0f us, maximum %.0f us (%zu refused, %d other"
      " errors)   goal median <= 100 us  %s\n",
      median, max, execs.listed.size(), execs.otherErrors,
      Verdict(median <= 100.0 && !execs.listed.empty()));

  std::printf("    b. the X11 program (%s, maps a window at once), %d starts by nobody\n",
              a.x11.c_str(), a.starts);
  const int mapped = CountWindowsAsNobody(a.triggers, x11, a.starts);
  const bool trayRan = tray.Running();
  if (!trayRan) {
    std::printf("      (the tray program ended before the end)\n");
    ShowFile(log);
  }
  tray.Stop(std::chrono::seconds(3));
  guard.Stop();
  // For the comparison with the tray program alone, printed by the caller.
  std::printf("TRAY_GUARD ran=%d starts=%d median_us=%.0f max_us=%.0f mapped=%d\n", execs.ran,
              a.starts, median, max, mapped);
  return trayRan ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "calls" && argc == 7) {
    return RunCalls(argv[2], argv[3], std::max(1, std::atoi(argv[4])),
                    std::max(1, std::atoi(argv[5])), std::max(2, std::atoi(argv[6])));
  }
  if (mode == "storm" && argc == 5) {
    return RunStorm(argv[2], argv[3], std::max(2, std::atoi(argv[4])));
  }
  if (mode == "tray" && argc == 9) {
    TrayArgs a;
    a.guard = argv[2];
    a.vivuve = argv[3];
    a.triggers = argv[4];
    a.root = argv[5];
    a.starts = std::max(1, std::atoi(argv[6]));
    a.sleeper = argv[7];
    a.x11 = argv[8];
    return RunTray(a);
  }
  std::fprintf(stderr,
               "usage: %s calls GUARD FOLDER CALLS LOOPS EXECS\n"
               "       %s storm GUARD FOLDER EXECS\n"
               "       %s tray GUARD VIVUVE TRIGGERS FOLDER STARTS SLEEPER X11\n",
               argv[0], argv[0], argv[0]);
  return 2;
}
