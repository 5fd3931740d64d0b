// SHA-256, from the platform's own library (OpenSSL's libcrypto on Linux, CNG's BCrypt on
// Windows): the policy id, and the content of a program for the rules by content.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vivuve {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest as 64 small hexadecimal digits; the object is spent afterwards.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline std::string Sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.HexDigest();
}

}  // namespace vivuve
