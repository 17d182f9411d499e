// The low-level SHA256_* calls of libcrypto are used on purpose: they reach the same assembly
// (SHA extensions where the CPU has them) without the per-call algorithm fetch of the EVP one-shot
// functions, and their context is a plain struct that copies cheaply.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "crypto/sha256.h"

namespace norv::crypto {

Digest Sha256(std::span<const uint8_t> data) {
  Sha256Stream s;
  s.Update(data);
  return s.Final();
}

Digest Sha256(std::string_view data) {
  Sha256Stream s;
  s.Update(data);
  return s.Final();
}

Sha256Stream::Sha256Stream() { SHA256_Init(&ctx_); }

void Sha256Stream::Update(std::span<const uint8_t> data) {
  SHA256_Update(&ctx_, data.data(), data.size());
}

void Sha256Stream::Update(std::string_view data) { SHA256_Update(&ctx_, data.data(), data.size()); }

Digest Sha256Stream::Final() {
  Digest out;
  SHA256_Final(out.data(), &ctx_);
  return out;
}

}  // namespace norv::crypto
