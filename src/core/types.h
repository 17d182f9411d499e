// The chain's two records, Block and Transaction, with their byte encodings, hashes and
// signatures. Pure computation over values; nothing here logs or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/sha256.h"

namespace norv::core {

using Hash32 = crypto::Digest;

using TxType = uint8_t;
inline constexpr TxType TxTransfer = 1;
inline constexpr TxType TxProofCommit = 2;

// A signed transaction. A transfer uses To and Amount and leaves ProofHash, ProofType and Pointer
// empty; a proof uses ProofHash, ProofType and Pointer and leaves To and Amount empty. The fields
// a type does not use are not covered by its signature. Fields are in wire order.
struct Transaction {
  TxType Type = 0;
  Bytes PubKey;
  uint64_t Nonce = 0;
  uint64_t Fee = 0;
  int64_t TimeUTC = 0;
  std::string To;
  uint64_t Amount = 0;
  Bytes ProofHash;
  uint32_t ProofType = 0;
  std::string Pointer;
  Bytes Sig;

  // The bytes that are signed and hashed: type, key, nonce, fee, time, then the type's own fields.
  // Errors: "pubkey must be 32 bytes", "unknown tx type", "proof_hash must be 32 bytes".
  Result<Bytes> SigningBytes() const;
  // SHA-256 of SigningBytes: the transaction's identity (the signature is not part of it).
  Result<Hash32> Hash() const;
  // Signs SigningBytes with the 64-byte private key and stores the signature in Sig; on an
  // encoding error Sig is left unchanged. REQUIRES: priv is 64 bytes.
  Status Sign(std::span<const uint8_t> priv);
  // Checks sizes, then the signature. Errors: "invalid pubkey size", "invalid signature size",
  // the SigningBytes error, "bad signature".
  Status Verify() const;
  // Verify with signing bytes the caller already computed (they must be this transaction's).
  Status VerifyWithSigningBytes(std::span<const uint8_t> signing_bytes) const;
  // The sender's address. Error: "invalid pubkey".
  Result<std::string> FromAddress() const;

  friend bool operator==(const Transaction&, const Transaction&) = default;
};

// A block. Hash is the hash of the header bytes, stored alongside but never part of them.
struct Block {
  uint64_t Height = 0;
  std::string Miner;
  Bytes PrevHash;
  int64_t TimeUTC = 0;
  uint32_t TargetBits = 0;
  uint64_t Nonce = 0;
  Bytes MerkleRoot;
  std::vector<Transaction> Txs;
  Bytes Hash;
  // True when Txs is absent rather than an empty list: such a block is written with "Txs":null.
  // Copies handed out by the chain's snapshots carry no list when they have no transactions.
  bool txs_null = false;

  // Height, miner (16-bit length prefix), parent hash, time, target bits, nonce, Merkle root.
  // Errors: "miner string too long", "prev hash must be 32 bytes", "merkle root must be 32 bytes".
  Result<Bytes> HeaderBytes() const;
  // SHA-256 of HeaderBytes.
  Result<Hash32> ComputeHash() const;

  friend bool operator==(const Block&, const Block&) = default;
};

// Offset of the nonce in the header bytes of a block whose miner text has n bytes.
inline constexpr size_t NonceOffset(size_t miner_len) { return 54 + miner_len; }

}  // namespace norv::core
