// Joining the blacklist in memory with the file on disk when both changed since the
// program last read or wrote the file: nothing either side gained is lost.
#pragma once

#include <string>
#include <vector>

namespace vivuve {

// The entries after a three-way join. `base`: the file's entries when the program last
// read or wrote it (empty when there was no file); `ours`: the blacklist now; `theirs`:
// the file's entries now. Each name occurs as often as in `ours`, plus what the file
// gained of it, less what the file lost of it (a change both sides made counts once).
// Entries keep the order of `ours`; what the file gained follows, in the file's order.
// When the blacklist did not change since, the result is the file's entries as they are.
std::vector<std::string> MergeBlacklist(const std::vector<std::string>& base,
                                        const std::vector<std::string>& ours,
                                        const std::vector<std::string>& theirs);

}  // namespace vivuve
