// The low-level SHA256_* calls of libcrypto are used on purpose: they reach the same assembly
// (SHA extensions where the CPU has them) without the per-call algorithm fetch of the EVP one-shot
// functions, and their context is a plain struct that copies cheaply.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "crypto/sha256.h"

#include <openssl/sha.h>

#include <type_traits>

namespace norv::crypto {
namespace {

static_assert(sizeof(SHA256_CTX) == sizeof(Sha256Stream) && alignof(SHA256_CTX) <= 8,
              "Sha256Stream holds exactly one SHA256_CTX");
static_assert(std::is_trivially_copyable_v<SHA256_CTX>);

SHA256_CTX* Ctx(unsigned char* bytes) { return reinterpret_cast<SHA256_CTX*>(bytes); }

}  // namespace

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

Sha256Stream::Sha256Stream() { SHA256_Init(Ctx(ctx_)); }

void Sha256Stream::Update(std::span<const uint8_t> data) {
  SHA256_Update(Ctx(ctx_), data.data(), data.size());
}

void Sha256Stream::Update(std::string_view data) {
  SHA256_Update(Ctx(ctx_), data.data(), data.size());
}

Digest Sha256Stream::Final() {
  Digest out;
  SHA256_Final(out.data(), Ctx(ctx_));
  return out;
}

}  // namespace norv::crypto
