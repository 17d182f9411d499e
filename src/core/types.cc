/*
 * Encodes transactions and block headers into fixed big-endian layouts and derives hashes,
 * signatures and addresses from them. Hash, Sign and Verify go through SigningBytes, and
 * ComputeHash through HeaderBytes, so a change to field order or width there changes every
 * identity and signature.
 */
#include "core/types.h"

#include "base/hex.h"
#include "core/keys.h"
#include "crypto/ed25519.h"

namespace norv::core {

Result<Bytes> Transaction::SigningBytes() const {
  if (PubKey.size() != 32) return Error("pubkey must be 32 bytes");
  if (Type != TxTransfer && Type != TxProofCommit) return Error("unknown tx type");
  if (Type == TxProofCommit && ProofHash.size() != 32) return Error("proof_hash must be 32 bytes");
  Bytes out;
  // 61 = type 1, key 32, nonce, fee and time 8 each, length prefix 4; the last 8 is Amount. 97 =
  // the same 61 plus proof hash 32 and proof type 4.
  out.reserve(Type == TxTransfer ? 61 + To.size() + 8 : 97 + Pointer.size());
  out.push_back(Type);
  PutBytes(out, PubKey);
  PutBE64(out, Nonce);
  PutBE64(out, Fee);
  PutBE64(out, static_cast<uint64_t>(TimeUTC));
  if (Type == TxTransfer) {
    writeLPString(out, To);
    PutBE64(out, Amount);
  } else {
    PutBytes(out, ProofHash);
    PutBE32(out, ProofType);
    writeLPString(out, Pointer);
  }
  return out;
}

Result<Hash32> Transaction::Hash() const {
  NORV_ASSIGN_OR_RETURN(auto sb, SigningBytes());
  return crypto::Sha256(sb);
}

Status Transaction::Sign(std::span<const uint8_t> priv) {
  NORV_ASSIGN_OR_RETURN(auto sb, SigningBytes());
  auto sig = crypto::Ed25519Sign(priv, sb);
  Sig.assign(sig.begin(), sig.end());
  return Ok();
}

Status Transaction::Verify() const {
  // Sizes come before the encoding, so a short key is reported here and not with the SigningBytes
  // message.
  if (PubKey.size() != 32) return Error("invalid pubkey size");
  if (Sig.size() != 64) return Error("invalid signature size");
  NORV_ASSIGN_OR_RETURN(auto sb, SigningBytes());
  return VerifyWithSigningBytes(sb);
}

Status Transaction::VerifyWithSigningBytes(std::span<const uint8_t> signing_bytes) const {
  if (PubKey.size() != 32) return Error("invalid pubkey size");
  if (Sig.size() != 64) return Error("invalid signature size");
  if (!crypto::Ed25519Verify(PubKey, signing_bytes, Sig)) return Error("bad signature");
  return Ok();
}

Result<std::string> Transaction::FromAddress() const {
  if (PubKey.size() != 32) return Error("invalid pubkey");
  return AddressFromPub(PubKey);
}

Result<Bytes> Block::HeaderBytes() const {
  // The length is written in 16 bits; 65536 would wrap to 0 in the cast below.
  if (Miner.size() > 65535) return Error("miner string too long");
  if (!PrevHash.empty() && PrevHash.size() != 32) return Error("prev hash must be 32 bytes");
  if (MerkleRoot.size() != 32) return Error("merkle root must be 32 bytes");
  Bytes out;
  out.reserve(94 + Miner.size());
  PutBE64(out, Height);
  PutBE16(out, static_cast<uint16_t>(Miner.size()));
  PutBytes(out, Miner);
  // Zeros hold the place of a missing parent, so the later fields keep the offsets NonceOffset
  // counts on.
  if (PrevHash.empty()) {
    out.insert(out.end(), 32, 0);
  } else {
    PutBytes(out, PrevHash);
  }
  PutBE64(out, static_cast<uint64_t>(TimeUTC));
  PutBE32(out, TargetBits);
  PutBE64(out, Nonce);
  PutBytes(out, MerkleRoot);
  return out;
}

Result<Hash32> Block::ComputeHash() const {
  NORV_ASSIGN_OR_RETURN(auto hb, HeaderBytes());
  return crypto::Sha256(hb);
}

}  // namespace norv::core
