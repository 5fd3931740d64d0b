// Reading a file whole within a limit on Windows.
#include "FileReadingWindows.h"

#include <algorithm>

#include "WindowsHandles.h"

namespace vivuve {

// The text FormatMessageA allocates itself is freed by the holder below; with no text, "System
// error " and the number stand in.
std::string SystemReason(DWORD error) {
  char* raw = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&raw), 0, nullptr);
  const UniqueLocalMemory<char> text(raw);
  std::string reason = length != 0 && text ? std::string(text.get(), length)
                                           : "System error " + std::to_string(error);
  // Trailing carriage returns, line feeds and spaces are trimmed, so a message ending in "\r\n"
  // loses both.
  while (!reason.empty() &&
         (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
    reason.pop_back();
  return reason;
}

FileOutcome ReadWholeFile(HANDLE file, std::uint64_t limit, std::string& bytes,
                          std::uint64_t sizeHint) {
  std::string content;
  // The room made is capped by `limit`, so a wrong, huge size hint cannot reserve more than
  // `limit` bytes.
  content.reserve(static_cast<std::size_t>(std::min(sizeHint, limit)));
  char chunk[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
      return {FileStatus::CannotOpen, SystemReason(::GetLastError())};
    }
    if (n == 0) break;
    // Checked before appending, so `content` never exceeds `limit`: with a limit of 100000, 65536
    // bytes held and a 65536-byte chunk, 131072 is refused.
    if (content.size() + n > limit) return {FileStatus::CannotOpen, TooLargeReason()};
    content.append(chunk, n);
  }
  // `bytes` is untouched on every failure path.
  bytes = std::move(content);
  return {};
}

}  // namespace vivuve
