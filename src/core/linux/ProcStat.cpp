// Parsing /proc/PID/stat: the fields the snapshot and the identity checks need.
#include "ProcStat.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>  // memrchr
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "ProcPaths.h"
#include "UniqueFd.h"

namespace vivuve {

namespace {

// Reads a whole field as a number; false unless every byte of it belongs to the number.
template <typename T>
bool ToNumber(const char* begin, const char* end, T& value) {
  auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end;
}

// A directory entry as getdents64 writes it.
struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

}  // namespace

bool NextNumericEntry(int dirFd, char* buffer, std::size_t size, std::size_t& len, std::size_t& pos,
                      std::string_view& id) {
  while (true) {
    if (pos >= len) {
      const long n = ::syscall(SYS_getdents64, dirFd, buffer, size);
      if (n <= 0) return false;
      len = static_cast<std::size_t>(n);
      pos = 0;
    }
    const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer + pos);
    pos += d->d_reclen;
    const char* name = d->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    id = std::string_view(name);
    if (id.size() > 10) continue;
    return true;
  }
}

// One forward pass over the fields after the name: the scan parses a line per process
// every second, so this stays free of searches that start over for every field.
bool ParseProcStat(std::string_view line, ProcStat& out) {
  if (line.empty()) return false;
  const char* const begin = line.data();
  const auto* open = static_cast<const char*>(std::memchr(begin, '(', line.size()));
  const auto* close = static_cast<const char*>(::memrchr(begin, ')', line.size()));
  if (open == nullptr || close == nullptr || close < open) return false;
  out.comm = std::string_view(open + 1, static_cast<std::size_t>(close - open - 1));
  const char* p = close + 1;
  const char* end = begin + line.size();
  if (end > p && end[-1] == '\n') --end;

  // Fields are numbered as in proc(5); the name is field 2. They are separated by
  // blanks; each must hold at least one byte.
  out.startStack = 0;
  out.endCode = 0;
  for (int field = 3; field <= 28; ++field) {
    while (p < end && *p == ' ') ++p;
    const char* const fieldBegin = p;
    while (p < end && *p != ' ') ++p;
    if (p == fieldBegin) return field > 22;  // the fields after the start time may be absent
    bool ok = true;
    switch (field) {
      case 3:
        out.state = *fieldBegin;
        break;
      case 4:
        ok = ToNumber(fieldBegin, p, out.ppid);
        break;
      case 9:
        ok = ToNumber(fieldBegin, p, out.flags);
        break;
      case 18:
        ok = ToNumber(fieldBegin, p, out.priority);
        break;
      case 20:
        ok = ToNumber(fieldBegin, p, out.numThreads);
        break;
      case 22:
        ok = ToNumber(fieldBegin, p, out.startTime);
        break;
      case 27:
        ok = ToNumber(fieldBegin, p, out.endCode);
        break;
      case 28:
        ok = ToNumber(fieldBegin, p, out.startStack);
        break;
      default:
        break;
    }
    if (!ok) return false;
  }
  return true;
}

ssize_t ReadSmallFile(int dirFd, const char* path, char* buffer, std::size_t size) {
  UniqueFd fd(::openat(dirFd, path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return -1;
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool ReadProcStat(int dirFd, const char* path, std::span<char> buffer, ProcStat& out) {
  const ssize_t n = ReadSmallFile(dirFd, path, buffer.data(), buffer.size());
  return n > 0 && ParseProcStat(std::string_view(buffer.data(), static_cast<std::size_t>(n)), out);
}

std::optional<ProcessUids> ReadProcessUids(int procFd, std::uint32_t pid) {
  PidPathBuffer path;
  char buffer[2048];
  const ssize_t n = ReadSmallFile(procFd, PidPath(pid, "status", path), buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const std::size_t at = text.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  // "Uid:<tab>real<tab>effective<tab>saved<tab>filesystem"
  const char* pos = text.data() + at + 5;
  const char* const last = text.data() + text.size();
  ProcessUids uids;
  for (std::uint32_t* field : {&uids.real, &uids.effective}) {
    while (pos < last && (*pos == '\t' || *pos == ' ')) ++pos;
    const auto result = std::from_chars(pos, last, *field);
    if (result.ec != std::errc()) return std::nullopt;
    pos = result.ptr;
  }
  return uids;
}

}  // namespace vivuve
