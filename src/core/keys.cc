/*
 * Makes Ed25519 key pairs, derives addresses from public keys, and stores private keys either as
 * plain hex or sealed under a passphrase in a JSON object. Both formats end in ParsePrivateKey,
 * which checks that the two halves of the key belong together. For a sealed file the JSON is
 * decoded into a SealedFile, its version, algorithms and cost are checked, and only then is the
 * box opened. The public key in the clear can be read without the passphrase, but it is compared
 * with the sealed key only on opening.
 */
#include "core/keys.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/file.h"
#include "base/hex.h"
#include "base/json.h"
#include "crypto/ed25519.h"
#include "crypto/seal.h"
#include "crypto/sha256.h"

namespace norv::core {

Result<KeyPair> Generate() {
  NORV_ASSIGN_OR_RETURN(auto kp, crypto::Ed25519Generate());
  // The braces fill KeyPair in declaration order, Priv then Pub. Both are Bytes, so swapping them
  // would still compile.
  return KeyPair{Bytes(kp.priv.begin(), kp.priv.end()), Bytes(kp.pub.begin(), kp.pub.end())};
}

std::string AddressFromPub(std::span<const uint8_t> pub) {
  auto digest = crypto::Sha256(pub);
  // 20 of the digest's 32 bytes give 40 characters. The rest is dropped, so the public key cannot
  // be recovered from an address.
  return HexEncode(std::span(digest.data(), 20));
}

// The length is not checked here: priv must be the full 64 bytes, or ParsePrivateKey refuses the
// file when it is loaded.
Status SavePrivateKey(const std::string& path, std::span<const uint8_t> priv) {
  return CreateFileExclusive(path, HexEncode(priv), 0600);
}

Result<KeyPair> LoadPrivateKey(const std::string& path) {
  NORV_ASSIGN_OR_RETURN(auto text, ReadRegularFile(path, kMaxKeyFileBytes));
  // The text is passed on untrimmed, so even a newline at the end of the file is refused as
  // invalid hex.
  return ParsePrivateKey(text);
}

Result<KeyPair> ParsePrivateKey(std::string_view text) {
  NORV_ASSIGN_OR_RETURN(auto raw, HexDecode(text));
  // Must precede the reads below, which take bytes 0..31 as the seed and 32..63 as the public key.
  // Empty text decodes to no bytes and stops here too.
  if (raw.size() != 64) return Error("invalid private key length");
  // A public half that does not belong to the seed would sign as one account and pay another.
  auto pub = crypto::Ed25519PublicFromSeed(std::span(raw.data(), 32));
  if (!std::equal(pub.begin(), pub.end(), raw.begin() + 32)) {
    return Error("invalid private key: public key does not match the seed");
  }
  KeyPair kp;
  // Pub is copied before raw is moved into Priv; in the other order it would read from a
  // moved-from buffer.
  kp.Pub.assign(raw.begin() + 32, raw.end());
  kp.Priv = std::move(raw);
  return kp;
}

namespace {

// Authenticated with the sealed key: a box made for anything else does not open as a key file.
constexpr std::string_view kSealContext = "norv sealed key 1";

// The file's fields as read, with the byte strings still in hex. A missing key leaves its initial
// value: version 0 is refused by OpenSealedKey, while an empty pub means that none was kept.
struct SealedFile {
  uint64_t version = 0;
  std::string kdf, cipher, salt, nonce, sealed, pub;
  crypto::PassphraseCost cost;
};

Status DecodeSealedFile(std::string_view text, SealedFile& f) {
  Status decoded =
      json::DecodeObject(text, "sealedKey", [&f](std::string_view key, json::Element v) {
        auto is = [key](std::string_view name) { return json::KeyEquals(key, name); };
        if (is("norv_sealed_key"))
          return json::ReadUint(v, "sealedKey.norv_sealed_key", 1 << 20, &f.version);
        if (is("kdf")) return json::ReadString(v, "sealedKey.kdf", &f.kdf);
        // The cost is read over the full 64-bit range; OpenSealedKey judges it, so an excessive
        // value gets the cost error and not a decoding error.
        if (is("ops")) return json::ReadUint(v, "sealedKey.ops", UINT64_MAX, &f.cost.ops);
        if (is("mem")) return json::ReadUint(v, "sealedKey.mem", UINT64_MAX, &f.cost.mem);
        if (is("salt")) return json::ReadString(v, "sealedKey.salt", &f.salt);
        if (is("cipher")) return json::ReadString(v, "sealedKey.cipher", &f.cipher);
        if (is("nonce")) return json::ReadString(v, "sealedKey.nonce", &f.nonce);
        if (is("sealed")) return json::ReadString(v, "sealedKey.sealed", &f.sealed);
        if (is("pub")) return json::ReadString(v, "sealedKey.pub", &f.pub);
        return Ok();
      });
  if (!decoded.ok()) return decoded.error().Annotate("sealed key file");
  // Decoding stops after the first value, so trailing text needs its own check. The newline that
  // SealPrivateKey adds passes, a second "{}" does not.
  if (!json::NothingAfterFirstValue(text))
    return Error("sealed key file: text after its JSON object");
  return Ok();
}

// The public key a sealed file keeps in the clear; none in a file written before it was kept.
Result<std::optional<Bytes>> KeptPublicKey(const SealedFile& f) {
  if (f.pub.empty()) return std::optional<Bytes>();
  // Bad hex and a wrong length share one error: "abcd" is valid hex but gives 2 bytes, not 32.
  auto pub = HexDecode(f.pub);
  if (!pub.ok() || pub->size() != 32)
    return Error("sealed key file: pub must be 64 hex characters");
  return std::optional<Bytes>(std::move(pub).value());
}

}  // namespace

Result<std::optional<Bytes>> SealedPublicKey(std::string_view text) {
  SealedFile f;
  NORV_RETURN_IF_ERROR(DecodeSealedFile(text, f));
  // This is only what the file states. Whether it matches the sealed key is known once
  // OpenSealedKey has the passphrase.
  return KeptPublicKey(f);
}

bool IsSealedKeyText(std::string_view text) {
  size_t i = text.find_first_not_of(" \t\r\n");
  // Only the first character after white space counts, so true does not mean that the text
  // decodes. Empty or blank text gives npos, which must be tested before indexing.
  return i != std::string_view::npos && text[i] == '{';
}

Result<std::string> SealPrivateKey(std::span<const uint8_t> priv, std::string_view passphrase) {
  const crypto::PassphraseCost cost = crypto::InteractiveCost();
  NORV_ASSIGN_OR_RETURN(crypto::Sealed s, crypto::Seal(priv, passphrase, cost, kSealContext));
  json::Writer w;
  w.BeginObject();
  // The version and the kdf and cipher names must equal those OpenSealedKey compares with;
  // changing them here alone makes files that do not open.
  w.Key("norv_sealed_key").Uint(1);
  w.Key("kdf").String("argon2id");
  w.Key("ops").Uint(cost.ops);
  w.Key("mem").Uint(cost.mem);
  w.Key("salt").String(HexEncode(s.salt));
  w.Key("cipher").String("xchacha20poly1305");
  w.Key("nonce").String(HexEncode(s.nonce));
  w.Key("sealed").String(HexEncode(s.box));
  w.Key("pub").String(HexEncode(priv.subspan(32)));
  w.EndObject();
  return w.Take() + "\n";
}

Result<KeyPair> OpenSealedKey(std::string_view text, std::string_view passphrase) {
  SealedFile f;
  NORV_RETURN_IF_ERROR(DecodeSealedFile(text, f));
  if (f.version != 1) return Error(fmt::format("sealed key file: unknown version {}", f.version));
  if (f.kdf != "argon2id" || f.cipher != "xchacha20poly1305") {
    return Error("sealed key file: unknown kdf or cipher");
  }
  if (!crypto::CostAllowed(f.cost)) return Error("sealed key file: passphrase cost out of bounds");
  // A second, tighter bound: 3 passes are allowed above but exceed the 2 written by
  // SealPrivateKey. Lowering InteractiveCost would therefore refuse files sealed at the old cost.
  // In the message, 67108864 >> 20 gives 64 MiB.
  if (const crypto::PassphraseCost most = crypto::InteractiveCost();
      f.cost.ops > most.ops || f.cost.mem > most.mem) {
    return Error(
        fmt::format("sealed key file: passphrase cost above what keygen -encrypt writes ({} passes "
                    "over {} MiB)",
                    most.ops, most.mem >> 20));
  }
  crypto::Sealed s;
  auto salt = HexDecode(f.salt);
  auto nonce = HexDecode(f.nonce);
  auto box = HexDecode(f.sealed);
  if (!salt.ok() || !nonce.ok() || !box.ok()) return Error("sealed key file: invalid hex");
  s.salt.assign(salt->begin(), salt->end());
  s.nonce.assign(nonce->begin(), nonce->end());
  s.box.assign(box->begin(), box->end());
  // Opening repeats the derivation with the cost from the file, not the current default, and needs
  // the same context as sealing.
  NORV_ASSIGN_OR_RETURN(std::vector<uint8_t> priv,
                        crypto::Open(s, passphrase, f.cost, kSealContext));
  // The bytes go back to hex so that ParsePrivateKey can apply its checks. Both buffers are wiped
  // before its result is looked at, so a refusal wipes them as well.
  std::string hex = HexEncode(priv);
  crypto::Wipe(priv);
  auto kp = ParsePrivateKey(hex);
  crypto::Wipe(hex);
  if (!kp.ok()) return kp;
  // The public key kept in the clear is what addr shows without the passphrase: it must be this
  // key's, or the wallet would show one account and sign for another.
  NORV_ASSIGN_OR_RETURN(std::optional<Bytes> kept, KeptPublicKey(f));
  // A file without pub skips the comparison and still opens.
  if (kept.has_value() && *kept != kp->Pub) {
    crypto::Wipe(kp->Priv);
    return Error("sealed key file: pub is not the sealed key's public key");
  }
  return kp;
}

}  // namespace norv::core
