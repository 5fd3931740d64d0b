// Reading a file whole within a limit on Linux.
#include "FileReadingLinux.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vivuve {

std::string SystemReason(int error) {
  return std::strerror(error);
}

FileOutcome ReadWholeFile(int fd, std::uint64_t limit, std::string& bytes) {
  std::string content;
  char chunk[64 * 1024];
  for (;;) {
    // Reading at the offset of the bytes already held starts at byte 0 whatever the descriptor's
    // position, and leaves that position unmoved.
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {FileStatus::CannotOpen, SystemReason(errno)};
    if (n == 0) break;
    // With limit 100 and 90 bytes held, a 20-byte chunk fails, even if it is the file's last.
    if (content.size() + static_cast<std::size_t>(n) > limit) {
      return {FileStatus::CannotOpen, TooLargeReason()};
    }
    content.append(chunk, static_cast<std::size_t>(n));
  }
  bytes = std::move(content);
  return {};
}

}  // namespace vivuve
