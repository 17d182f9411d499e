// Ed25519 key pairs, addresses and key files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace norv::core {

// Priv is the 64-byte private key (32-byte seed, then the public key); Pub the 32-byte public key.
struct KeyPair {
  Bytes Priv;
  Bytes Pub;
};

// A new key pair from the secure random source.
Result<KeyPair> Generate();

// The first 20 bytes of SHA-256 of the given bytes, as 40 lower-case hex characters. No length
// check: any input gives an address.
std::string AddressFromPub(std::span<const uint8_t> pub);

// Writes the key as 128 lower-case hex characters, no newline, with permissions 0600. The file must
// not exist yet: an existing key file is never overwritten (error "open PATH: file exists"). The
// directory is not created.
Status SavePrivateKey(const std::string& path, std::span<const uint8_t> priv);

// A key file holds 128 characters; a file larger than this is refused without being read whole.
inline constexpr size_t kMaxKeyFileBytes = 4096;

// Reads a key file, which must be a regular file (a FIFO is refused at once: "open PATH: not a
// regular file") of at most kMaxKeyFileBytes ("read PATH: file is larger than 4096 bytes"). All
// of it must be hex (either case); the decoded length must be 64 bytes, else "invalid private key
// length"; bytes 32..63 must be the public key of the seed in bytes 0..31, else "invalid private
// key: public key does not match the seed". Returns the 64 bytes and a copy of bytes 32..63 as
// Pub.
Result<KeyPair> LoadPrivateKey(const std::string& path);
// The key of a key file's text, with LoadPrivateKey's checks of the text.
Result<KeyPair> ParsePrivateKey(std::string_view text);

// ---- Key files sealed under a passphrase

// A sealed key file holds the private key encrypted under a passphrase, with what opening it
// needs, as one JSON object:
//   {"norv_sealed_key":1,"kdf":"argon2id","ops":2,"mem":67108864,"salt":HEX,
//    "cipher":"xchacha20poly1305","nonce":HEX,"sealed":HEX,"pub":HEX}
// (Argon2id with those passes and bytes of memory derives the key from the passphrase and salt;
// XChaCha20-Poly1305 seals the 64 bytes of the private key with it; "pub" is the public key in
// the clear, so that the address is read without the passphrase. Files written before "pub" was
// kept have none and still open.)

// True when the key file's text is a sealed one (it starts with "{"); a plain one is hex.
bool IsSealedKeyText(std::string_view text);
// The sealed file text of the private key, with libsodium's interactive cost.
// REQUIRES: priv is 64 bytes (seed, then public key).
Result<std::string> SealPrivateKey(std::span<const uint8_t> priv, std::string_view passphrase);
// The public key a sealed file's text keeps in the clear, or none for a file without one.
// Errors: the decoding errors of OpenSealedKey, "sealed key file: pub must be 64 hex characters".
Result<std::optional<Bytes>> SealedPublicKey(std::string_view text);
// The key of a sealed file's text. Errors: "sealed key file: ..." for a file that is not one
// (the decoder's text, an unknown version, KDF or cipher, a cost out of bounds), "wrong
// passphrase, or the sealed data was altered", ParsePrivateKey's for what it holds, and
// "sealed key file: pub is not the sealed key's public key".
Result<KeyPair> OpenSealedKey(std::string_view text, std::string_view passphrase);

}  // namespace norv::core
