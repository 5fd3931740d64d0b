// SHA-256 from the platform's library, against the published test vectors.
#include <gtest/gtest.h>

#include <string>

#include "Sha256.h"

namespace vivuve {
namespace {

TEST(Sha256Test, KnownDigestsWholeAndInPieces) {
  const struct {
    std::string bytes;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256Hex(c.bytes), c.digest) << c.bytes.size() << " bytes";
    // The same bytes handed over in pieces of every size up to 7.
    for (std::size_t piece = 1; piece <= 7 && c.bytes.size() < 100; ++piece) {
      Sha256 hash;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
        hash.Update(std::string_view(c.bytes).substr(at, piece));
      }
      EXPECT_EQ(hash.HexDigest(), c.digest) << "pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace vivuve
