// Parsing of the Linux /proc/PID/stat line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vivuve {

struct ProcStat {
  std::string_view comm;  // points into the parsed buffer
  char state = '?';
  std::uint32_t ppid = 0;
  std::uint32_t flags = 0;
  std::int64_t priority = 0;
  std::uint32_t numThreads = 0;
  std::uint64_t startTime = 0;
  // Where the process's stack starts; changes when it runs another program. 0 when the
  // kernel hides it from this reader (another user's process).
  std::uint64_t startStack = 0;
  // End of the program's code; with the stack start it tells a new program run by the
  // same process apart even where addresses are not randomised. 0 when hidden.
  std::uint64_t endCode = 0;
};

// Kernel threads carry this flag in the stat line's flags field.
inline constexpr std::uint32_t kProcessFlagKernelThread = 0x00200000;
// A process whose program the kernel placed at random addresses (its stack start and
// code end differ from one program it runs to the next) carries this flag; exec sets or
// clears it, a personality without address randomization or randomize_va_space=0 leaves
// it clear.
inline constexpr std::uint32_t kProcessFlagRandomized = 0x00400000;

// Parses "pid (comm) state ppid ...". The name is taken between the first '(' and the
// last ')', since it may itself hold ')' and blanks. False on a malformed line.
bool ParseProcStat(std::string_view line, ProcStat& out);

// True for states that are no longer a running process: zombie and dead.
inline bool IsDeadState(char state) {
  return state == 'Z' || state == 'X' || state == 'x';
}

// True while the process runs: any state but zombie and dead, and also a zombie whose
// main thread ended while other threads of it run on. The stat line of such a process
// shows its main thread's state Z, while its thread count still counts the live threads;
// a true zombie counts only itself.
inline bool IsRunningProcess(const ProcStat& stat) {
  if (stat.state == 'Z') return stat.numThreads > 1;
  return !IsDeadState(stat.state);
}

// The next numeric entry (a PID, or a thread id in a task folder) of the directory
// `dirFd`, in the order the kernel lists them, read `size` bytes at a time through
// `buffer`; `len` and `pos` (both 0 at first) keep the place between calls. False at
// the end. `id` points into `buffer`.
bool NextNumericEntry(int dirFd, char* buffer, std::size_t size, std::size_t& len, std::size_t& pos,
                      std::string_view& id);

// The real and effective user ids of the process `pid`, from its status below the open
// /proc `procFd`; nullopt when the process is gone or the line cannot be read. These are
// the ids a non-dumpable or set-user-id program cannot hide: the owner of /proc/PID
// turns to root for both.
struct ProcessUids {
  std::uint32_t real = 0;
  std::uint32_t effective = 0;
};
std::optional<ProcessUids> ReadProcessUids(int procFd, std::uint32_t pid);
inline std::optional<std::uint32_t> ReadProcessRealUid(int procFd, std::uint32_t pid) {
  const auto uids = ReadProcessUids(procFd, pid);
  if (!uids) return std::nullopt;
  return uids->real;
}

// Reads up to `size` bytes of a small /proc file at `dirFd`-relative `path` in one
// read. Returns the number of bytes read, or -1.
ssize_t ReadSmallFile(int dirFd, const char* path, char* buffer, std::size_t size);

// Reads the stat file at `dirFd`-relative `path` ("PID/stat" below an open /proc, or
// "stat" below a process's folder) in one read through `buffer`, and parses it into
// `out`, whose name then points into `buffer`. False when it cannot be read or parsed.
bool ReadProcStat(int dirFd, const char* path, std::span<char> buffer, ProcStat& out);

}  // namespace vivuve
