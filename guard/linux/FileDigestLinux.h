// The SHA-256 of a whole file on Linux: what `vivuve-guard --hash` prints and what the
// pass over running programs compares with the rules by content.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Sha256.h"

namespace vivuve {

// The digest of what the file open at `fd` holds from where it stands (for a file just
// opened, its start) to its end, read in 1 MiB parts; a pipe works too. nullopt (errno
// tells why) when a read fails.
inline std::optional<std::string> DigestOfWholeFile(int fd) {
  Sha256 hash;
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hash.Update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hash.HexDigest();
}

}  // namespace vivuve
