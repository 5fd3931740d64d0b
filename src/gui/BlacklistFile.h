// Reading and writing "blacklist.lst". Errors are raised as HandlerError with the
// texts the user sees.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

inline constexpr char kBlacklistFileName[] = "blacklist.lst";

// The entries of the file at `path`; nullopt when there is no such file (or it is a
// folder). Raises "Cannot open file ..." when it exists but cannot be read.
std::optional<std::vector<std::string>> LoadBlacklistFile(const QString& path);

// Replaces the file at `path` with `entries` in one step: the new content is written
// beside the old file and renamed over it, so a failed save leaves the old bytes whole.
// Raises "Cannot create file ..." when the file or its folder may not be written, and
// "Stream write error" when the bytes cannot all be stored.
void SaveBlacklistFile(const QString& path, const std::vector<std::string>& entries);
