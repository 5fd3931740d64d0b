// The process details on Linux, from /proc/PID: the owner from its status, the program
// file from its exe link, the command line from its cmdline.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ProcPaths.h"
#include "ProcStat.h"
#include "ProcessDetails.h"
#include "UniqueFd.h"

namespace vivuve {

namespace {

// The whole of a /proc file below `dirFd`, up to `limit` bytes; nothing when it cannot
// be read.
std::optional<std::string> ReadWhole(int dirFd, const char* name, std::size_t limit) {
  UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (text.size() > limit) text.resize(limit);
  return text;
}

// The effective user id from the status text ("Uid:\treal\teffective\t...").
std::optional<uid_t> EffectiveUid(const std::string& status) {
  const std::size_t line = status.find("\nUid:");
  if (line == std::string::npos) return std::nullopt;
  const char* p = status.c_str() + line + 5;
  char* end = nullptr;
  (void)std::strtoul(p, &end, 10);  // the real id
  if (end == p) return std::nullopt;
  p = end;
  const unsigned long effective = std::strtoul(p, &end, 10);
  if (end == p) return std::nullopt;
  return static_cast<uid_t>(effective);
}

std::string UserName(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return std::to_string(uid);
}

}  // namespace

std::optional<ProcessDetails> ReadProcessDetails(std::uint32_t pid, std::uint64_t startTime) {
  // Everything is read below this one folder: once the process has ended, its entries
  // can no longer be read, even when a new process gets the PID.
  const std::string path = "/proc/" + std::to_string(pid);
  const UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::nullopt;
  char line[1024];
  ProcStat stat;
  if (!ReadProcStat(dir.get(), "stat", line, stat) || stat.startTime != startTime ||
      !IsRunningProcess(stat)) {
    return std::nullopt;
  }

  ProcessDetails details;
  if (const auto status = ReadWhole(dir.get(), "status", 64 * 1024)) {
    if (const auto uid = EffectiveUid(*status)) details.user = UserName(*uid);
  }
  if (std::string target = ReadLinkTarget(dir.get(), "exe"); !target.empty()) {
    details.programFile = std::move(target);
  }
  if (const auto cmdline = ReadWhole(dir.get(), "cmdline", 256 * 1024)) {
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < cmdline->size()) {
      std::size_t end = cmdline->find('\0', start);
      if (end == std::string::npos) end = cmdline->size();
      arguments.emplace_back(*cmdline, start, end - start);
      start = end + 1;
    }
    details.arguments = std::move(arguments);
  }
  return details;
}

}  // namespace vivuve
