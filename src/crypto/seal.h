// Sealing a secret under a passphrase: Argon2id derives a key from the passphrase and a random
// salt, and XChaCha20-Poly1305 encrypts and authenticates the secret with it (libsodium).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace norv::crypto {

inline constexpr size_t kSealSaltSize = 16;   // crypto_pwhash_SALTBYTES
inline constexpr size_t kSealNonceSize = 24;  // crypto_aead_xchacha20poly1305_ietf_NPUBBYTES
inline constexpr size_t kSealTagSize = 16;    // crypto_aead_xchacha20poly1305_ietf_ABYTES

// Argon2id's cost: passes over the memory, and the memory in bytes.
struct PassphraseCost {
  uint64_t ops = 0;
  uint64_t mem = 0;
};
// libsodium's interactive cost (2 passes over 64 MiB): a fraction of a second per opening.
PassphraseCost InteractiveCost();
// True when libsodium accepts the cost (within its bounds for Argon2id).
bool CostAllowed(const PassphraseCost& cost);

struct Sealed {
  std::vector<uint8_t> salt;   // kSealSaltSize bytes
  std::vector<uint8_t> nonce;  // kSealNonceSize bytes
  std::vector<uint8_t> box;    // the secret's size + kSealTagSize bytes
};

// Seals the secret with a fresh salt and nonce. `context` is authenticated with it (not
// encrypted): opening with another context fails. Errors: the random source, or Argon2id out of
// memory.
Result<Sealed> Seal(std::span<const uint8_t> secret, std::string_view passphrase,
                    const PassphraseCost& cost, std::string_view context);

// The secret, or the error "wrong passphrase, or the sealed data was altered".
Result<std::vector<uint8_t>> Open(const Sealed& sealed, std::string_view passphrase,
                                  const PassphraseCost& cost, std::string_view context);

// Overwrites the bytes with zeros in a way the compiler keeps.
void Wipe(std::span<uint8_t> bytes);
void Wipe(std::string& text);

}  // namespace norv::crypto
