// The blacklist file on Windows: read with sharing that lets others read only, only when
// the user, the administrators or the system own it, a size limit, a read-only file
// refused, and the replacement through a temporary file moved over the old one in one step.
#include <algorithm>
#include <optional>
#include <string>

#include "BlacklistFileAccess.h"
#include "FileOwnerWindows.h"
#include "FileReadingWindows.h"
#include "ProcessBackendWindows.h"
#include "UniqueResource.h"
#include "WindowsHandles.h"

namespace vivuve {

namespace {

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of("\\/:");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash + (path[slash] == ':' ? 1 : 0));
}

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/' || dir.back() == ':')) {
    return dir + name;
  }
  return dir + "\\" + name;
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes temporary files of earlier saves that were ended before their move.
void RemoveStaleTemporaries(const std::string& dir, const std::string& fileName) {
  WIN32_FIND_DATAA found{};
  const UniqueFindHandle search(
      ::FindFirstFileA(JoinPath(dir, fileName + ".vvtmp-*").c_str(), &found));
  if (!search) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        IsTemporaryNameOf(found.cFileName, fileName)) {
      ::DeleteFileA(JoinPath(dir, found.cFileName).c_str());
    }
  } while (::FindNextFileA(search.get(), &found));
}

}  // namespace

FileOutcome ReadBlacklistFile(const std::string& path, std::string& bytes) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (IsMissing(error)) return {FileStatus::NotFound, {}};
    return {FileStatus::CannotOpen, SystemReason(error)};
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {FileStatus::NotFound, {}};

  // Others may read the file while it is open, but not write it.
  const UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {FileStatus::CannotOpen, SystemReason(::GetLastError())};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return {FileStatus::CannotOpen, kNotRegularReason};
  }
  // In a folder others may write, anyone may have put the file there: only a list of the
  // user's own, or one an administrator made, says what to end.
  std::string ownerReason;
  switch (OwnerOf(file.get(), ownerReason)) {
    case FileOwner::User:
    case FileOwner::AdministratorsOrSystem:
      break;
    case FileOwner::Other:
      return {FileStatus::CannotOpen, kForeignFileReason};
    case FileOwner::Unknown:
      return {FileStatus::CannotOpen, ownerReason};
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) {
    return {FileStatus::CannotOpen, SystemReason(::GetLastError())};
  }
  if (static_cast<std::uint64_t>(size.QuadPart) > kMaxBlacklistFileBytes) {
    return {FileStatus::CannotOpen, TooLargeReason()};
  }
  return ReadWholeFile(file.get(), kMaxBlacklistFileBytes, bytes,
                       static_cast<std::uint64_t>(size.QuadPart));
}

namespace {

// FILETIME (100 ns since 1601) as nanoseconds since 1970.
std::int64_t UnixNs(const FILETIME& time) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
}

// `expected`: when given, the move happens only while the file holds it (see
// ReplaceBlacklistFileIf).
GuardedReplaceOutcome Replace(const std::string& path, std::string_view bytes,
                              const std::optional<std::string>* expected) {
  GuardedReplaceOutcome result;
  const auto fail = [&result](FileStatus status, std::string reason) {
    result.outcome = {status, std::move(reason)};
    return std::move(result);
  };
  const std::string dir = DirectoryOf(path);
  const std::string fileName = BaseNameOf(path);

  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return fail(FileStatus::CannotCreate, SystemReason(error));
  } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    // Windows itself refuses to replace a read-only file or a folder.
    return fail(FileStatus::CannotCreate, SystemReason(ERROR_ACCESS_DENIED));
  }

  RemoveStaleTemporaries(dir, fileName);

  std::string tempPath;
  UniqueHandle temp;
  for (int attempt = 0; attempt < 100 && !temp; ++attempt) {
    tempPath = JoinPath(dir, NewTemporaryNameOf(fileName));
    // A new file of its own: a link someone put under that name is not followed.
    temp.reset(::CreateFileA(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!temp && ::GetLastError() != ERROR_FILE_EXISTS) {
      return fail(FileStatus::CannotCreate, SystemReason(::GetLastError()));
    }
  }
  if (!temp) return fail(FileStatus::CannotCreate, SystemReason(ERROR_FILE_EXISTS));

  bool written = true;
  std::string_view rest = bytes;
  while (written && !rest.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
    DWORD n = 0;
    written = ::WriteFile(temp.get(), rest.data(), chunk, &n, nullptr) && n == chunk;
    rest.remove_prefix(n);
  }
  written = written && ::FlushFileBuffers(temp.get());
  temp.reset();
  if (!written) {
    ::DeleteFileA(tempPath.c_str());
    return fail(FileStatus::WriteError, {});
  }
  DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (expected != nullptr) {
    // Compare, then move at once: the slow part (writing and flushing) is behind us. A
    // writer that holds the file open (without sharing its deletion) makes the move fail
    // rather than lose its lines.
    std::string now;
    const FileOutcome read = ReadBlacklistFile(path, now);
    if (read.status == FileStatus::CannotOpen) {
      ::DeleteFileA(tempPath.c_str());
      return fail(FileStatus::CannotOpen, read.reason);
    }
    const std::optional<std::string> found =
        read.ok() ? std::optional<std::string>(std::move(now)) : std::nullopt;
    if (found != *expected) {
      ::DeleteFileA(tempPath.c_str());
      result.changed = true;
      return result;
    }
    // There was no file: one that appears now is not replaced unseen.
    if (!found) flags &= ~static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING);
  }
  if (!::MoveFileExA(tempPath.c_str(), path.c_str(), flags)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileA(tempPath.c_str());
    if (error == ERROR_ALREADY_EXISTS && (flags & MOVEFILE_REPLACE_EXISTING) == 0) {
      result.changed = true;
      return result;
    }
    return fail(FileStatus::CannotCreate, SystemReason(error));
  }
  return result;
}

}  // namespace

// Nothing is held: the old file is not kept open, so that it can be replaced at all.
struct ReplacedFile::State {};

ReplacedFile::ReplacedFile() = default;
ReplacedFile::ReplacedFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReplacedFile::ReplacedFile(ReplacedFile&&) noexcept = default;
ReplacedFile& ReplacedFile::operator=(ReplacedFile&&) noexcept = default;
ReplacedFile::~ReplacedFile() = default;

std::optional<std::string> ReplacedFile::Read() const {
  return std::nullopt;
}

FileStamp StampBlacklistFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return {};
  FileStamp stamp;
  stamp.exists = true;
  stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.modifiedNs = UnixNs(data.ftLastWriteTime);
  stamp.changedNs = UnixNs(data.ftCreationTime);
  return stamp;
}

FileOutcome ReplaceBlacklistFile(const std::string& path, std::string_view bytes) {
  return Replace(path, bytes, nullptr).outcome;
}

GuardedReplaceOutcome ReplaceBlacklistFileIf(const std::string& path, std::string_view bytes,
                                             const std::optional<std::string>& expected) {
  return Replace(path, bytes, &expected);
}

}  // namespace vivuve
