// Reading and writing "blacklist.lst". Errors are raised as HandlerError with the
// texts the user sees.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ErrorReport.h"

namespace vivuve {

inline constexpr char kBlacklistFileName[] = "blacklist.lst";
inline constexpr char kUnableToInsertLine[] = "Unable to insert a line";

// Runs `work` and gives what it gives; memory running out in it, however the list came
// (read from the file, assigned or appended), raises "Unable to insert a line".
template <typename Work>
decltype(auto) UnableToInsertLineWhenOutOfMemory(Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (const std::bad_alloc&) {
    throw HandlerError(QString::fromLatin1(kUnableToInsertLine));
  }
}

// The entries of the file at `path`; nullopt when there is no such file (or it is a
// folder). Raises "Cannot open file ..." when it exists but is not read: it cannot be
// opened, is no plain file, is too large, or is a symbolic link of another user. Raises
// "Unable to insert a line" when memory runs out while the entries are made.
std::optional<std::vector<std::string>> LoadBlacklistFile(const QString& path);

// Replaces the file at `path` with `entries` in one step: the new content is written
// beside the old file and renamed over it, so a failed save leaves the old bytes whole;
// the file keeps its owner, group and mode. Raises "Cannot create file ..." when the file
// or its folder may not be written, and "Stream write error" when the bytes cannot all be
// stored.
void SaveBlacklistFile(const QString& path, const std::vector<std::string>& entries);

// The entries of the file's `bytes`, as a load makes them (raising "Unable to insert a
// line" when memory runs out).
std::vector<std::string> BlacklistEntriesOf(const std::string& bytes);

// The texts of a load that could not read the file and of a save that could not replace
// it: `path` as given, `reason` in the system's words.
QString CannotOpenText(const QString& path, const std::string& reason);
QString CannotCreateText(const QString& path, const std::string& reason);

// For tests: called with the file's size before its entries are made; it may throw
// std::bad_alloc to stand for memory running out there. Returns the previous seam.
using LoadAllocationSeam = std::function<void(std::size_t bytes)>;
LoadAllocationSeam SetLoadAllocationSeam(LoadAllocationSeam seam);

}  // namespace vivuve
