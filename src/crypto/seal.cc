/*
 * Both directions go through DeriveKey, which readies libsodium, checks the cost and fills a key
 * array owned by the caller. Seal draws the salt and nonce first, since the key depends on the
 * salt, then encrypts and returns all three parts together. Open checks the part sizes, derives
 * the key again from the stored salt and decrypts. The cost and the context are not stored in
 * Sealed, so the caller must supply the same values again when opening.
 */
#include "crypto/seal.h"

#include <sodium.h>

#include <array>

namespace norv::crypto {
namespace {

// The header gives these sizes as literals. Salt and nonce reach libsodium as bare pointers
// without a length, so a mismatch has to stop the build here.
static_assert(kSealSaltSize == crypto_pwhash_SALTBYTES);
static_assert(kSealNonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kSealTagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);

using Key = std::array<uint8_t, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

// The key of the passphrase and salt, wiped by its owner after use.
Status DeriveKey(std::string_view passphrase, std::span<const uint8_t> salt,
                 const PassphraseCost& cost, Key* key) {
  if (sodium_init() < 0) return Error("libsodium unavailable");
  // Checked before the derivation, so the cast of cost.mem to size_t below loses nothing and a
  // failure there can be reported as lack of memory.
  if (!CostAllowed(cost)) return Error("passphrase cost out of bounds");
  if (crypto_pwhash(key->data(), key->size(), passphrase.data(), passphrase.size(), salt.data(),
                    cost.ops, static_cast<size_t>(cost.mem), crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return Error("deriving the key from the passphrase: out of memory");
  }
  return Ok();
}

}  // namespace

PassphraseCost InteractiveCost() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

bool CostAllowed(const PassphraseCost& cost) {
  // Both ends are inclusive: a mem of exactly 4294967296 passes the last test, and one byte more
  // fails it.
  return cost.ops >= crypto_pwhash_OPSLIMIT_MIN && cost.ops <= crypto_pwhash_OPSLIMIT_MAX &&
         cost.mem >= crypto_pwhash_MEMLIMIT_MIN && cost.mem <= crypto_pwhash_MEMLIMIT_MAX &&
         cost.mem <= (uint64_t{4} << 30);  // a file must not make the wallet take more than 4 GiB
}

Result<Sealed> Seal(std::span<const uint8_t> secret, std::string_view passphrase,
                    const PassphraseCost& cost, std::string_view context) {
  // Needed although DeriveKey does the same, because the random bytes are drawn before it runs.
  // Repeated calls are fine: libsodium returns 1 when already initialised, and only a negative
  // value is a failure.
  if (sodium_init() < 0) return Error("libsodium unavailable");
  Sealed s;
  s.salt.resize(kSealSaltSize);
  s.nonce.resize(kSealNonceSize);
  randombytes_buf(s.salt.data(), s.salt.size());
  randombytes_buf(s.nonce.data(), s.nonce.size());
  Key key;
  Status derived = DeriveKey(passphrase, s.salt, cost, &key);
  if (!derived.ok()) return derived.error();
  // Room for the ciphertext, which is as long as the secret, plus the tag: 32 bytes of secret need
  // 48. An empty secret still gives a 16-byte box.
  s.box.resize(secret.size() + kSealTagSize);
  unsigned long long box_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(s.box.data(), &box_size, secret.data(), secret.size(),
                                             reinterpret_cast<const unsigned char*>(context.data()),
                                             context.size(), nullptr, s.nonce.data(), key.data());
  // The array is not used again, so a plain fill could be optimised away; sodium_memzero is not.
  sodium_memzero(key.data(), key.size());
  s.box.resize(box_size);
  return s;
}

Result<std::vector<uint8_t>> Open(const Sealed& sealed, std::string_view passphrase,
                                  const PassphraseCost& cost, std::string_view context) {
  // Must precede the subtraction below: a box of 10 bytes would make 10 - 16 wrap to a huge
  // size_t. A box of exactly 16 bytes passes and can open to an empty secret.
  if (sealed.salt.size() != kSealSaltSize || sealed.nonce.size() != kSealNonceSize ||
      sealed.box.size() < kSealTagSize) {
    return Error("sealed data has the wrong size");
  }
  Key key;
  Status derived = DeriveKey(passphrase, sealed.salt, cost, &key);
  if (!derived.ok()) return derived.error();
  std::vector<uint8_t> secret(sealed.box.size() - kSealTagSize);
  unsigned long long secret_size = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      secret.data(), &secret_size, nullptr, sealed.box.data(), sealed.box.size(),
      reinterpret_cast<const unsigned char*>(context.data()), context.size(), sealed.nonce.data(),
      key.data());
  // Wiped before rc is examined, so both outcomes leave no key behind.
  sodium_memzero(key.data(), key.size());
  // A different cost or context also ends here, since each shows only as a tag that does not
  // match.
  if (rc != 0) return Error("wrong passphrase, or the sealed data was altered");
  secret.resize(secret_size);
  return secret;
}

void Wipe(std::span<uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); }
// The string keeps its length and then holds that many NULs.
void Wipe(std::string& text) { sodium_memzero(text.data(), text.size()); }

}  // namespace norv::crypto
