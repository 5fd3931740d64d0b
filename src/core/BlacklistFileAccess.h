// Reading and replacing the blacklist file on the file system: which files are trusted,
// how large one may be, and the one-step replacement that keeps the file's owner and mode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

// What the file at a path looks like from outside, without reading it: enough to tell that
// it was replaced, rewritten, grown or removed. Links are followed. Where the system has
// no file identity (Windows without opening the file), `inode` is 0 and the creation time
// stands in for it.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // since 1970
  std::int64_t changedNs = 0;   // metadata change (Linux) or creation (Windows), since 1970

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
FileStamp StampBlacklistFile(const std::string& path);

// The file a guarded replacement put aside: where the system allows it, it is still held
// open, so that what a writer added to it after the rename (through a handle it opened
// before) can be read. Moving only.
class ReplacedFile {
 public:
  struct State;
  ReplacedFile();
  explicit ReplacedFile(std::unique_ptr<State> state);
  ReplacedFile(ReplacedFile&&) noexcept;
  ReplacedFile& operator=(ReplacedFile&&) noexcept;
  ~ReplacedFile();

  bool Held() const { return state_ != nullptr; }
  // Its whole content now; nullopt when it is not held or cannot be read.
  std::optional<std::string> Read() const;

 private:
  std::unique_ptr<State> state_;
};

struct GuardedReplaceOutcome {
  FileOutcome outcome;    // CannotOpen: the file in place could not be read, so it was kept
  bool changed = false;   // the file no longer held `expected`: nothing was replaced
  ReplacedFile replaced;  // what the rename put aside (the old file), when held
};

// Compare and replace: as ReplaceBlacklistFile, but the rename happens only when the
// file still holds `expected` (nullopt: no file) once the new content is written and
// flushed. Between that comparison and the rename a writer may still reach the old
// file: the caller reads `replaced` afterwards to catch that.
GuardedReplaceOutcome ReplaceBlacklistFileIf(const std::string& path, std::string_view bytes,
                                             const std::optional<std::string>& expected);

// Whether `name` is one of the temporary names ReplaceBlacklistFile gives the file
// `fileName`: `fileName` + ".vvtmp-" + six letters or digits.
bool IsTemporaryNameOf(std::string_view name, std::string_view fileName);

// A fresh temporary name of that pattern, with a random suffix.
std::string NewTemporaryNameOf(std::string_view fileName);

}  // namespace vivuve
