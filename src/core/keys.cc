#include "core/keys.h"

#include <algorithm>

#include "base/file.h"
#include "base/hex.h"
#include "crypto/ed25519.h"
#include "crypto/sha256.h"

namespace norv::core {

Result<KeyPair> Generate() {
  NORV_ASSIGN_OR_RETURN(auto kp, crypto::Ed25519Generate());
  return KeyPair{Bytes(kp.priv.begin(), kp.priv.end()), Bytes(kp.pub.begin(), kp.pub.end())};
}

std::string AddressFromPub(std::span<const uint8_t> pub) {
  auto digest = crypto::Sha256(pub);
  return HexEncode(std::span(digest.data(), 20));
}

Status SavePrivateKey(const std::string& path, std::span<const uint8_t> priv) {
  return CreateFileExclusive(path, HexEncode(priv), 0600);
}

Result<KeyPair> LoadPrivateKey(const std::string& path) {
  NORV_ASSIGN_OR_RETURN(auto text, ReadRegularFile(path, kMaxKeyFileBytes));
  return ParsePrivateKey(text);
}

Result<KeyPair> ParsePrivateKey(std::string_view text) {
  NORV_ASSIGN_OR_RETURN(auto raw, HexDecode(text));
  if (raw.size() != 64) return Error("invalid private key length");
  // A public half that does not belong to the seed would sign as one account and pay another.
  auto pub = crypto::Ed25519PublicFromSeed(std::span(raw.data(), 32));
  if (!std::equal(pub.begin(), pub.end(), raw.begin() + 32)) {
    return Error("invalid private key: public key does not match the seed");
  }
  KeyPair kp;
  kp.Pub.assign(raw.begin() + 32, raw.end());
  kp.Priv = std::move(raw);
  return kp;
}

}  // namespace norv::core
