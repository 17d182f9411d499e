// Consensus rules that every node applies identically: Merkle root, proof of work, retargeting,
// subsidy and supply, address forms. Pure functions of their arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "chain/config.h"
#include "core/inclusion.h"
#include "core/types.h"

namespace norv::chain {

using BlockPtr = std::shared_ptr<const core::Block>;

// A run of blocks from genesis: main-chain blocks followed by the blocks of a branch. The entry at
// index i has height i. Views only; the blocks must outlive it.
class BlockSeq {
 public:
  BlockSeq() = default;
  explicit BlockSeq(std::span<const BlockPtr> main, std::span<const BlockPtr> tail = {})
      : main_(main), tail_(tail) {}
  size_t size() const { return main_.size() + tail_.size(); }
  bool empty() const { return size() == 0; }
  const core::Block& operator[](size_t i) const {
    return i < main_.size() ? *main_[i] : *tail_[i - main_.size()];
  }
  const core::Block& back() const { return (*this)[size() - 1]; }

 private:
  std::span<const BlockPtr> main_;
  std::span<const BlockPtr> tail_;
};

core::Hash32 hashPair(std::span<const uint8_t> left, std::span<const uint8_t> right);
// Merkle root over the SHA-256 of each leaf; an odd last entry pairs with itself.
core::Hash32 MerkleRoot(const std::vector<Bytes>& leaves);
// The same over leaf digests already computed (the tree lives in core, where the wallet's offline
// checks of a Merkle path use it too).
using core::MerkleRootOfDigests;
// Merkle root over the transactions' signing bytes, or the first SigningBytes error.
Result<core::Hash32> computeMerkleFromTxs(const std::vector<core::Transaction>& txs);
// The transactions' hashes in block order, or the first SigningBytes error.
Result<std::vector<core::Hash32>> TxHashes(const std::vector<core::Transaction>& txs);
// True when no two digests are equal. A block never holds one transaction twice: an odd last
// entry pairs with itself, so [a, b, c] and [a, b, c, c] give the same Merkle root, and only a
// body of distinct transactions is the one its header names.
bool AllDistinct(std::span<const core::Hash32> digests);
// True when the block's hash is its header's and its transactions are distinct and give its Merkle
// root: the body is the one the hash names, as far as the hash can tell (signatures are outside
// it). A hash per transaction; nothing about a body that fails this may be kept under its hash.
bool BodyProvesHeader(const core::Block& b);
// True when the block's hash is its header's and has the leading zero bits its header claims
// (TargetBits 1 to 256): the header carries its proof of work.
bool HeaderCarriesWork(const core::Block& b);

using core::HasLeadingZeroBits;

// Target bits of the block that follows the prefix.
uint32_t nextTargetBitsFor(const BlockSeq& prefix, const Config& cfg);

uint64_t BlockSubsidy(uint64_t height);
uint64_t TotalSubsidyThroughHeight(uint64_t height);

// The digest a proof transaction commits (its 32-byte ProofHash); nothing for any other.
std::optional<core::Hash32> ProofDigest(const core::Transaction& tx);

// Exactly 40 characters of 0-9 and a-f.
bool ValidAddress(std::string_view s);
// Exactly 40 hexadecimal characters of either case.
bool isHex40(std::string_view s);

}  // namespace norv::chain
