// Paths below /proc and the links found there.
#include "ProcPaths.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vivuve {

namespace {
// The longest link target read; a longer one counts as unreadable.
constexpr std::size_t kMaxLinkTarget = 4096;
}  // namespace

const char* PidPath(std::string_view pid, std::string_view leaf, PidPathBuffer& out) {
  constexpr std::size_t kRoom = sizeof(PidPathBuffer);
  // Capping the PID at 62 bytes and the leaf at 62 minus its size keeps room for the '/' and the
  // terminator. A 4-byte PID allows a leaf of up to 58 bytes, with the terminator at most at index
  // 63.
  const std::size_t pidSize = std::min(pid.size(), kRoom - 2);
  std::memcpy(out, pid.data(), pidSize);
  out[pidSize] = '/';
  const std::size_t leafSize = std::min(leaf.size(), kRoom - pidSize - 2);
  std::memcpy(out + pidSize + 1, leaf.data(), leafSize);
  out[pidSize + 1 + leafSize] = '\0';
  return out;
}

const char* PidPath(std::uint32_t pid, std::string_view leaf, PidPathBuffer& out) {
  char digits[16];
  // Sixteen bytes hold any 32-bit PID, which has at most ten digits, so the conversion cannot run
  // out of room.
  const auto end = std::to_chars(digits, digits + sizeof digits, pid).ptr;
  return PidPath(std::string_view(digits, static_cast<std::size_t>(end - digits)), leaf, out);
}

std::string ReadLinkTarget(int dirFd, const char* path) {
  std::string target(kMaxLinkTarget, '\0');
  const ssize_t n = ::readlinkat(dirFd, path, target.data(), target.size());
  // A result filling the whole buffer may be cut short, so it counts as unreadable, like a failed
  // or empty read.
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

}  // namespace vivuve
