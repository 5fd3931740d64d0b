// The parts of the blacklist file access that every system shares: the temporary name
// pattern and the size limit's reason text.
#include "BlacklistFileAccess.h"

#include <algorithm>
#include <random>
#include <string>

namespace vivuve {

namespace {
// The pattern shared by NewTemporaryNameOf and IsTemporaryNameOf; changing either value changes
// which stray files are recognised.
constexpr std::string_view kTemporaryInfix = ".vvtmp-";
constexpr std::size_t kTemporarySuffixLength = 6;
}  // namespace

std::string TooLargeReason() {
  return "The file is larger than " + std::to_string(kMaxBlacklistFileBytes) +
         " bytes, the most a blacklist may hold";
}

bool IsTemporaryNameOf(std::string_view name, std::string_view fileName) {
  // The length comes first: for "blacklist.lst" only names of 13 + 7 + 6 = 26 bytes can match.
  if (name.size() != fileName.size() + kTemporaryInfix.size() + kTemporarySuffixLength) {
    return false;
  }
  if (name.substr(0, fileName.size()) != fileName) return false;
  name.remove_prefix(fileName.size());
  if (name.substr(0, kTemporaryInfix.size()) != kTemporaryInfix) return false;
  name.remove_prefix(kTemporaryInfix.size());
  // The suffix must be ASCII letters or digits only, the set NewTemporaryNameOf draws from.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::string NewTemporaryNameOf(std::string_view fileName) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string name(fileName);
  name += kTemporaryInfix;
  for (std::size_t i = 0; i < kTemporarySuffixLength; ++i) {
    // sizeof counts the terminator, hence the -1: the suffix is drawn from the 62 letters and
    // digits.
    name += kLetters[random() % (sizeof kLetters - 1)];
  }
  return name;
}

}  // namespace vivuve
