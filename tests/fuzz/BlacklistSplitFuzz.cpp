// Feeds arbitrary file bytes to the blacklist reader and checks what it gives back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "BlacklistFormat.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> entries = vivuve::SplitBlacklistText(input);

  // Every entry is a run of the input's own bytes, in order, holding no line end; and the
  // entries come from before the first NUL.
  const std::string_view text = input.substr(0, input.find('\0'));
  std::size_t from = 0;
  for (const std::string& entry : entries) {
    Require(entry.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    const std::size_t at = text.find(entry, from);
    Require(at != std::string_view::npos);
    from = at + entry.size();
  }
  // A text of n line ends holds at most n + 1 lines.
  std::size_t breaks = 0;
  for (char c : text) breaks += (c == '\r' || c == '\n') ? 1 : 0;
  Require(entries.size() <= breaks + 1);
  Require(text.empty() == entries.empty());

  // Saving and loading again gives the same entries.
  const std::string saved = vivuve::JoinBlacklistText(entries);
  Require(vivuve::SplitBlacklistText(saved) == entries);
  return 0;
}
