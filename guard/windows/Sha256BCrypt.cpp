// SHA-256 through Windows' CNG (BCrypt).
#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "Sha256.h"
#include "UniqueResource.h"

namespace vivuve {

namespace {

// Let UniqueResource close the provider and hash handles through CNG.
struct AlgorithmTraits : PointerTraits<void> {
  static void Close(BCRYPT_ALG_HANDLE algorithm) { ::BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct HashTraits : PointerTraits<void> {
  static void Close(BCRYPT_HASH_HANDLE hash) { ::BCryptDestroyHash(hash); }
};

// 32 bytes, 256 bits.
constexpr ULONG kDigestSize = 32;

}  // namespace

struct Sha256::State {
  UniqueResource<AlgorithmTraits> algorithm;
  UniqueResource<HashTraits> hash;
};

// Throws std::runtime_error when CNG cannot open SHA-256. The provider is stored before the hash
// is created, so a failure of the second step still closes it with state_.
Sha256::Sha256() : state_(std::make_unique<State>()) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(
          ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    throw std::runtime_error("SHA-256 is not available");
  }
  state_->algorithm.reset(algorithm);
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256 is not available");
  }
  state_->hash.reset(hash);
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  // BCryptHashData takes at most a ULONG at a time.
  while (!bytes.empty()) {
    // At most 1 << 30 bytes a call, which fits a ULONG; larger views are fed in pieces.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    ::BCryptHashData(state_->hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                     chunk, 0);
    bytes.remove_prefix(chunk);
  }
}

// Finishes the hash and writes each byte as two lowercase hex digits, high nibble first (0xA7
// gives "a7"), 64 characters in all.
std::string Sha256::HexDigest() {
  unsigned char digest[kDigestSize] = {};
  ::BCryptFinishHash(state_->hash.get(), digest, kDigestSize, 0);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace vivuve
