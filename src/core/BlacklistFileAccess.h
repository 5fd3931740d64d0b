// Reading and replacing the blacklist file on the file system: which files are trusted,
// how large one may be, and the one-step replacement that keeps the file's owner and mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vivuve {

// The largest blacklist file that is read (1 MiB): a list of program names never comes
// near it, and a larger file would cost memory and watch time out of all proportion.
inline constexpr std::uint64_t kMaxBlacklistFileBytes = 1024 * 1024;

// Why a file operation did not happen.
enum class FileStatus {
  Ok,
  NotFound,      // no such file, or a folder of that name (reading only)
  CannotOpen,    // the file exists but is not read; `reason` says why
  CannotCreate,  // the file may not be replaced; `reason` says why
  WriteError,    // the new content could not be stored whole; the old file is kept
};

struct FileOutcome {
  FileStatus status = FileStatus::Ok;
  std::string reason;  // the system's description of the error, or the program's own

  bool ok() const { return status == FileStatus::Ok; }
};

// The reasons the program gives itself (the others are the system's).
inline constexpr char kForeignLinkReason[] =
    "Not following a symbolic link that belongs to another user";
inline constexpr char kNotRegularReason[] = "Not a regular file";
inline constexpr char kForeignFileReason[] = "Not reading a file that belongs to another user";
std::string TooLargeReason();

// Reads the whole file at `path` into `bytes`. A symbolic link in the file's place is
// followed only when it belongs to the program's user or to the superuser, and the file
// itself is read only when it belongs to one of them (on Windows: to the user, the
// administrators or the system). Refuses anything but a plain file, and a file above
// kMaxBlacklistFileBytes.
FileOutcome ReadBlacklistFile(const std::string& path, std::string& bytes);

// Replaces the file at `path` (or the file a trusted link there names) with `bytes` in
// one step: the new content is written to a temporary file beside it, which takes the
// old file's owner, group and mode and is then renamed over it. A failed save leaves the
// old file whole. Stray temporary files of earlier saves, killed before their rename,
// are removed first (only names of the program's own pattern that belong to the user).
// The replacement is a new file: a hard link to the old one keeps the old content.
FileOutcome ReplaceBlacklistFile(const std::string& path, std::string_view bytes);

// Whether `name` is one of the temporary names ReplaceBlacklistFile gives the file
// `fileName`: `fileName` + ".vvtmp-" + six letters or digits.
bool IsTemporaryNameOf(std::string_view name, std::string_view fileName);

// A fresh temporary name of that pattern, with a random suffix.
std::string NewTemporaryNameOf(std::string_view fileName);

}  // namespace vivuve
