// The names a Linux process has, read from /proc: the one rule that the process walk,
// the start triggers and the identity check before a signal share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ProcPaths.h"
#include "ProcStat.h"

namespace vivuve {

// The kernel keeps this many bytes of a process's name.
inline constexpr std::size_t kKernelNameLength = 15;

// A link or path to a file deleted since the program started ends in this mark.
inline constexpr std::string_view kDeletedFileMark = " (deleted)";

// `target` without a trailing deleted-file mark.
std::string_view WithoutDeletedFileMark(std::string_view target);

// The link of a program run from a memfd begins with this mark; the memfd's name follows
// it, and the deleted-file mark ends it.
inline constexpr std::string_view kMemfdMark = "/memfd:";

// True when the link target names a memfd, not a file in a folder.
bool IsMemfdLink(std::string_view target);

// The file part of an exe link's target, without the deleted-file mark. For a program
// run from a memfd, the file part of the memfd's name: the name it was made under.
std::string_view FilePartOfExeLink(std::string_view target);

// True when `fileName` is named as a dynamic loader is: ld.so, or ld-*.so* (glibc's
// ld-linux-x86-64.so.2 and ld-linux.so.2, musl's ld-musl-x86_64.so.1).
bool IsLoaderFileName(std::string_view fileName);

// The program a dynamic loader run as a command runs: its first argument that is not an
// option (an option that takes a value takes the next argument with it; "--" ends the
// options). `commandLine` is the process's arguments, each ended by a NUL byte, the
// loader's own first. Empty when it names none.
std::string_view LoaderProgramArgument(std::string_view commandLine);

// The names of one process:
// - shown: the kernel's name (what `ps -e -o comm` shows), made whole from the file part
//   of argv[0] where the kernel cut it at 15 bytes and argv[0] begins with it;
// - file: the file part of its executable (/proc/PID/exe; for a process whose main
//   thread ended, read through a thread that runs on); empty where it cannot be read.
//   A program run from a memfd is named by the memfd's name, and a process whose
//   executable is the system's dynamic loader (a root-owned file that no one else may
//   write, named as a loader is) by the program the loader was asked to run;
// - startedAs: only where the file is hidden and the process belongs to this program's
//   user (it made itself undumpable to hide its file), the file part of argv[0].
//   Another user's process never gets it, nor a process whose file lies at a path too
//   long for the kernel to write out (4096 bytes or more): ordinary programs are never
//   matched by a name they were merely started under. Such a process is named by its
//   shown name alone.
struct ProcessNames {
  std::string shown;
  std::string file;
  std::string startedAs;
};

// What reading a process's file name came to.
enum class FileNameRead {
  Read,     // the file name was read
  Hidden,   // the link cannot be read: the process hides it (undumpable), or it is gone
  TooLong,  // the file's path is too long for the kernel to write out: no file name
};

// Reads names below an open /proc (`procFd`), with buffers of its own.
class ProcessNameReader {
 public:
  explicit ProcessNameReader(int procFd) : procFd_(procFd) {}

  // Every name of the process `pid` whose stat line is `stat`. A kernel thread has only
  // its shown name.
  void Read(std::string_view pid, const ProcStat& stat, ProcessNames& out);

  // The parts of Read, for a caller that keeps some names between reads.
  // `name` (the kernel's name) made whole from argv[0] when it was cut.
  void CompleteCutName(std::string_view pid, std::string& name);
  // The file name into `out` (left empty unless Read).
  FileNameRead ReadFileName(std::string_view pid, const ProcStat& stat, std::string& out);
  // The file part of argv[0] of a process of this program's user; empty otherwise. Only
  // for a process whose file name is Hidden.
  void ReadStartedAsName(std::string_view pid, std::string& out);

 private:
  FileNameRead ReadLinkFileName(const char* path, std::string& out);
  bool IsSystemFile(const char* path);
  void ReadLoaderProgram(const char* exePath, std::string& out);
  FileNameRead ReadFileNameThroughThread(std::string_view pid, std::string& out);
  std::string_view ReadArgv0(std::string_view pid);
  bool BelongsToThisUser(std::string_view pid);

  int procFd_;
  PidPathBuffer path_;
  char cmdlineBuffer_[4096];
  char linkBuffer_[4096];
};

// True when `name` stands in for the kernel's name `comm`: equal, or `comm` is the first
// 15 bytes of it and was cut there.
bool ShownNameMatchesKernelName(std::string_view name, std::string_view comm);

}  // namespace vivuve
