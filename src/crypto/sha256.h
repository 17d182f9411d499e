// SHA-256 over OpenSSL's libcrypto: one-shot, streaming, and a saved state for a constant prefix.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace norv::crypto {

using Digest = std::array<uint8_t, 32>;

// SHA-256 of the bytes.
Digest Sha256(std::span<const uint8_t> data);
Digest Sha256(std::string_view data);

// Incremental SHA-256. Copying a Sha256Stream copies its state, which is how a constant prefix is
// hashed once and reused: absorb the prefix, then copy and finish the copy for each suffix.
// Not thread-safe; copies are independent.
class Sha256Stream {
 public:
  Sha256Stream();
  void Update(std::span<const uint8_t> data);
  void Update(std::string_view data);
  // Returns the digest; the stream must not be updated afterwards.
  Digest Final();

 private:
  // OpenSSL's SHA256_CTX, kept as plain bytes so that its header stays out of this one; the
  // context is a plain struct, so copying the bytes copies the state.
  alignas(8) unsigned char ctx_[112];
};

}  // namespace norv::crypto
