// The names of a Linux process: the kernel's name made whole, the executable file's name,
// and for a process hiding its file, the name it was started under.
#include "ProcessNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "ProcPaths.h"
#include "UniqueFd.h"

namespace vivuve {

namespace {

std::string_view FilePartOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path;
}

}  // namespace

std::string_view WithoutDeletedFileMark(std::string_view target) {
  if (target.ends_with(kDeletedFileMark)) target.remove_suffix(kDeletedFileMark.size());
  return target;
}

bool IsMemfdLink(std::string_view target) {
  return target.starts_with(kMemfdMark) && target.ends_with(kDeletedFileMark);
}

std::string_view FilePartOfExeLink(std::string_view target) {
  const bool memfd = IsMemfdLink(target);
  target = WithoutDeletedFileMark(target);
  if (memfd) target.remove_prefix(kMemfdMark.size());
  return FilePartOf(target);
}

bool IsLoaderFileName(std::string_view fileName) {
  if (fileName == "ld.so") return true;
  return fileName.starts_with("ld-") && fileName.find(".so", 3) != std::string_view::npos;
}

std::string_view LoaderProgramArgument(std::string_view commandLine) {
  static constexpr std::string_view kTakesValue[] = {
      "--library-path",
      "--preload",
      "--audit",
      "--argv0",
      "--inhibit-rpath",
      "--glibc-hwcaps-prefix",
      "--glibc-hwcaps-mask",
      "--glibc-hwcaps-prepend",
  };
  bool first = true;  // the loader's own name
  bool skipValue = false;
  bool optionsEnded = false;
  while (!commandLine.empty()) {
    const auto end = commandLine.find('\0');
    const std::string_view argument = commandLine.substr(0, end);
    commandLine.remove_prefix(end == std::string_view::npos ? commandLine.size() : end + 1);
    if (std::exchange(first, false)) continue;
    if (std::exchange(skipValue, false)) continue;
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || !argument.starts_with("--")) return argument;
    // An option: --list, --verify, --inhibit-cache and the like stand alone.
    for (const std::string_view option : kTakesValue) skipValue = skipValue || argument == option;
  }
  return {};
}

bool ShownNameMatchesKernelName(std::string_view name, std::string_view comm) {
  if (name == comm) return true;
  return comm.size() == kKernelNameLength && name.size() > comm.size() && name.starts_with(comm);
}

void ProcessNameReader::Read(std::string_view pid, const ProcStat& stat, ProcessNames& out) {
  out.shown.assign(stat.comm);
  out.file.clear();
  out.startedAs.clear();
  if ((stat.flags & kProcessFlagKernelThread) != 0) return;  // no command line, no file
  CompleteCutName(pid, out.shown);
  if (ReadFileName(pid, stat, out.file) == FileNameRead::Hidden) {
    ReadStartedAsName(pid, out.startedAs);
  }
}

std::string_view ProcessNameReader::ReadArgv0(std::string_view pid) {
  const ssize_t n =
      ReadSmallFile(procFd_, PidPath(pid, "cmdline", path_), cmdlineBuffer_, sizeof cmdlineBuffer_);
  if (n <= 0) return {};
  std::string_view argv0(cmdlineBuffer_, static_cast<std::size_t>(n));
  return argv0.substr(0, argv0.find('\0'));
}

void ProcessNameReader::CompleteCutName(std::string_view pid, std::string& name) {
  if (name.size() != kKernelNameLength) return;
  const std::string_view argv0 = FilePartOf(ReadArgv0(pid));
  if (argv0.size() > name.size() && argv0.starts_with(name)) name.assign(argv0);
}

FileNameRead ProcessNameReader::ReadLinkFileName(const char* path, std::string& out) {
  out.clear();
  const ssize_t n = ::readlinkat(procFd_, path, linkBuffer_, sizeof linkBuffer_);
  // The kernel writes out a path of less than 4096 bytes; a longer one fails with
  // ENAMETOOLONG (a link as long as the buffer would have been cut).
  if (n < 0 ? errno == ENAMETOOLONG : static_cast<std::size_t>(n) >= sizeof linkBuffer_) {
    return FileNameRead::TooLong;
  }
  if (n <= 0) return FileNameRead::Hidden;
  out.assign(FilePartOfExeLink(std::string_view(linkBuffer_, static_cast<std::size_t>(n))));
  // Only a loader's command line is read: the read takes the process's memory lock.
  if (IsLoaderFileName(out) && IsSystemFile(path)) ReadLoaderProgram(path, out);
  return out.empty() ? FileNameRead::Hidden : FileNameRead::Read;
}

bool ProcessNameReader::IsSystemFile(const char* path) {
  // The file the link leads to, wherever it lies in the process's mount namespace.
  struct stat status {};
  if (::fstatat(procFd_, path, &status, 0) != 0) return false;
  return S_ISREG(status.st_mode) && status.st_uid == 0 &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void ProcessNameReader::ReadLoaderProgram(const char* exePath, std::string& out) {
  // ".../exe" is beside ".../cmdline". The arguments may be long: options with long values
  // must not push the program's name out of what is read.
  std::string_view dir(exePath);
  dir.remove_suffix(std::string_view("exe").size());
  const std::string cmdlinePath = std::string(dir) + "cmdline";
  UniqueFd fd(::openat(procFd_, cmdlinePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return;
  constexpr std::size_t kMaxArguments = 8 << 20;  // more than execve lets through
  std::string commandLine;
  while (commandLine.size() < kMaxArguments) {
    const std::size_t at = commandLine.size();
    commandLine.resize(at + 65536);
    const ssize_t n = ::read(fd.get(), commandLine.data() + at, 65536);
    if (n < 0 && errno == EINTR) {
      commandLine.resize(at);
      continue;
    }
    commandLine.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n <= 0) break;
  }
  const std::string_view program = FilePartOf(LoaderProgramArgument(commandLine));
  if (!program.empty()) out.assign(program);
}

FileNameRead ProcessNameReader::ReadFileNameThroughThread(std::string_view pid, std::string& out) {
  out.clear();
  UniqueFd taskFd(
      ::openat(procFd_, PidPath(pid, "task", path_), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!taskFd.valid()) return FileNameRead::Hidden;
  alignas(8) char buffer[1024];
  std::size_t len = 0;
  std::size_t pos = 0;
  std::string_view tid;
  while (NextNumericEntry(taskFd.get(), buffer, sizeof buffer, len, pos, tid)) {
    if (tid == pid) continue;
    char threadExe[96];
    std::snprintf(threadExe, sizeof threadExe, "%.*s/task/%.*s/exe", static_cast<int>(pid.size()),
                  pid.data(), static_cast<int>(tid.size()), tid.data());
    // The threads share one program: the first that answers tells.
    if (const FileNameRead read = ReadLinkFileName(threadExe, out); read != FileNameRead::Hidden) {
      return read;
    }
  }
  return FileNameRead::Hidden;
}

FileNameRead ProcessNameReader::ReadFileName(std::string_view pid, const ProcStat& stat,
                                             std::string& out) {
  // A process whose main thread ended took its memory view with it: its file is read
  // through a thread that runs on.
  if (stat.state == 'Z') return ReadFileNameThroughThread(pid, out);
  return ReadLinkFileName(PidPath(pid, "exe", path_), out);
}

bool ProcessNameReader::BelongsToThisUser(std::string_view pid) {
  // The owner of /proc/PID of an undumpable process is root: its status tells its users.
  std::uint32_t pidValue = 0;
  if (std::from_chars(pid.data(), pid.data() + pid.size(), pidValue).ec != std::errc()) {
    return false;
  }
  const auto uids = ReadProcessUids(procFd_, pidValue);
  const uid_t me = ::geteuid();
  return uids && (uids->real == me || uids->effective == me);
}

void ProcessNameReader::ReadStartedAsName(std::string_view pid, std::string& out) {
  out.clear();
  // Root reads every file link: a link it cannot read has no file behind it.
  if (::geteuid() == 0 || !BelongsToThisUser(pid)) return;
  out.assign(FilePartOf(ReadArgv0(pid)));
}

}  // namespace vivuve
