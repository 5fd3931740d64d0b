// SHA-256 through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include <stdexcept>

#include "Sha256.h"
#include "UniqueResource.h"

namespace vivuve {

namespace {

// Lets UniqueResource free the EVP context with EVP_MD_CTX_free.
struct DigestContextTraits : PointerTraits<EVP_MD_CTX> {
  static void Close(EVP_MD_CTX* context) { EVP_MD_CTX_free(context); }
};

// Two lowercase digits per byte, high nibble first: byte 0xA7 gives "a7".
std::string Hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace

// EVP_MD_CTX_new may give null; the constructor checks for that.
struct Sha256::State {
  UniqueResource<DigestContextTraits> context{EVP_MD_CTX_new()};
};

// Throws unless the context exists and is set up for SHA-256, so Update and HexDigest always have
// a ready context.
Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

// Defined here, where State is complete, so the unique_ptr can delete it.
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size());
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // SHA-256 sets size to 32, so the hex text is 64 characters.
  EVP_DigestFinal_ex(state_->context.get(), digest, &size);
  return Hex(digest, size);
}

}  // namespace vivuve
