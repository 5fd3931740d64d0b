// The byte format of "blacklist.lst": one entry a line, CR LF after each line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vivuve {

// Splits the file's bytes into entries. A line runs up to the next CR, LF or NUL byte
// or the end; after it one CR, then one LF, are skipped. A NUL ends the text. A line
// break at the very end adds no empty entry.
std::vector<std::string> SplitBlacklistText(std::string_view bytes);

// Each entry followed by CR LF, in order; no entries give no bytes.
std::string JoinBlacklistText(const std::vector<std::string>& entries);

}  // namespace vivuve
