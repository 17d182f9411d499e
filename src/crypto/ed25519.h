// Pure Ed25519 (RFC 8032: no context, no pre-hashing) and the secure random source, over libsodium.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace norv::crypto {

inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kPrivateKeySize = 64;  // 32-byte seed followed by the public key
inline constexpr size_t kSignatureSize = 64;

struct Ed25519KeyPair {
  std::array<uint8_t, kPrivateKeySize> priv;
  std::array<uint8_t, kPublicKeySize> pub;
};

// A new key pair from the system's secure random source.
Result<Ed25519KeyPair> Ed25519Generate();

// The public key of a 32-byte seed.
// REQUIRES: seed holds 32 bytes.
std::array<uint8_t, kPublicKeySize> Ed25519PublicFromSeed(std::span<const uint8_t> seed);

// Signs the message. REQUIRES: priv holds 64 bytes (seed then public key).
std::array<uint8_t, kSignatureSize> Ed25519Sign(std::span<const uint8_t> priv,
                                                std::span<const uint8_t> message);

// True when sig is a valid signature of message under pub. False for wrong sizes.
bool Ed25519Verify(std::span<const uint8_t> pub, std::span<const uint8_t> message,
                   std::span<const uint8_t> sig);

// Fills out with bytes from the secure random source.
Status RandomBytes(std::span<uint8_t> out);

}  // namespace norv::crypto
