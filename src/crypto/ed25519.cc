/*
 * Wraps libsodium's key generation, signing, verification and random bytes in fixed-size arrays
 * and spans. Calls into the library go through SodiumReady first, so initialisation happens on
 * first use. Callers hold the keys; the only state shared here is the cached readiness flag.
 */
#include "crypto/ed25519.h"

#include <sodium.h>

#include <cassert>

namespace norv::crypto {
namespace {

// sodium_init is idempotent and thread-safe; the result is cached after the first call.
bool SodiumReady() {
  // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, hence the
  // >= 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<Ed25519KeyPair> Ed25519Generate() {
  if (!SodiumReady()) return Error("random source unavailable");
  Ed25519KeyPair kp;
  if (crypto_sign_keypair(kp.pub.data(), kp.priv.data()) != 0) {
    return Error("ed25519 key generation failed");
  }
  return kp;
}

std::array<uint8_t, kPublicKeySize> Ed25519PublicFromSeed(std::span<const uint8_t> seed) {
  assert(seed.size() == crypto_sign_SEEDBYTES);
  SodiumReady();
  std::array<uint8_t, kPublicKeySize> pub{};
  std::array<uint8_t, kPrivateKeySize> priv{};
  crypto_sign_seed_keypair(pub.data(), priv.data(), seed.data());
  // The private key is only a by-product here. A plain memset before return could be optimised
  // away as a dead store; sodium_memzero is not.
  sodium_memzero(priv.data(), priv.size());
  return pub;
}

std::array<uint8_t, kSignatureSize> Ed25519Sign(std::span<const uint8_t> priv,
                                                std::span<const uint8_t> message) {
  assert(priv.size() == kPrivateKeySize);
  SodiumReady();
  std::array<uint8_t, kSignatureSize> sig{};
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), priv.data());
  return sig;
}

bool Ed25519Verify(std::span<const uint8_t> pub, std::span<const uint8_t> message,
                   std::span<const uint8_t> sig) {
  // libsodium takes bare pointers and reads fixed lengths, so wrong sizes must be rejected before
  // the call.
  if (pub.size() != kPublicKeySize || sig.size() != kSignatureSize) return false;
  SodiumReady();
  return crypto_sign_verify_detached(sig.data(), message.data(), message.size(), pub.data()) == 0;
}

Status RandomBytes(std::span<uint8_t> out) {
  if (!SodiumReady()) return Error("random source unavailable");
  randombytes_buf(out.data(), out.size());
  return Ok();
}

}  // namespace norv::crypto
