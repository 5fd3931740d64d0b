// The temporary files a file is replaced through: writing one whole, and removing those
// a write left behind when it was ended before its rename.
#pragma once

#include <string>
#include <string_view>

namespace vivuve {

// Writes all of `bytes` to `fd`; false when the system took less.
bool WriteAll(int fd, std::string_view bytes);

// Removes the temporary files of `fileName` (IsTemporaryNameOf) in the folder open at
// `folderFd`: only plain files of the program's user, never through a link.
void RemoveStaleTemporaries(int folderFd, const std::string& fileName);

}  // namespace vivuve
