/*
 * Computes what a block is measured against: its Merkle root, its proof of work, the target bits
 * of its successor and the subsidy of its height. Transaction hashes are built once and then serve
 * both the duplicate check and the root. The header check and the body check are separate: the
 * first does not look at the transactions, the second does not look at the work. Everything is
 * integer arithmetic on the arguments, with no state kept between calls.
 */
#include "chain/rules.h"

#include <algorithm>

#include "base/hex.h"
#include "chain/params.h"
#include "crypto/sha256.h"

namespace norv::chain {

core::Hash32 hashPair(std::span<const uint8_t> left, std::span<const uint8_t> right) {
  return core::MerklePairHash(left, right);
}

core::Hash32 MerkleRoot(const std::vector<Bytes>& leaves) {
  std::vector<core::Hash32> level;
  level.reserve(leaves.size());
  for (const auto& leaf : leaves) level.push_back(crypto::Sha256(leaf));
  return MerkleRootOfDigests(std::move(level));
}

Result<core::Hash32> computeMerkleFromTxs(const std::vector<core::Transaction>& txs) {
  NORV_ASSIGN_OR_RETURN(auto level, TxHashes(txs));
  return MerkleRootOfDigests(std::move(level));
}

Result<std::vector<core::Hash32>> TxHashes(const std::vector<core::Transaction>& txs) {
  std::vector<core::Hash32> hashes;
  hashes.reserve(txs.size());
  for (const auto& tx : txs) {
    NORV_ASSIGN_OR_RETURN(auto h, tx.Hash());
    hashes.push_back(h);
  }
  return hashes;
}

bool AllDistinct(std::span<const core::Hash32> digests) {
  // Sorting a copy brings equal digests together and leaves the caller's order alone, which
  // BodyProvesHeader still needs for the root.
  std::vector<core::Hash32> sorted(digests.begin(), digests.end());
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

bool HeaderCarriesWork(const core::Block& b) {
  // Zero bits would ask for no work at all, and a 256-bit hash cannot have more than 256 leading
  // zeros.
  if (b.TargetBits == 0 || b.TargetBits > 256) return false;
  auto computed = b.ComputeHash();
  return computed.ok() &&
         std::equal(computed->begin(), computed->end(), b.Hash.begin(), b.Hash.end()) &&
         HasLeadingZeroBits(b.Hash, b.TargetBits);
}

bool BodyProvesHeader(const core::Block& b) {
  auto computed = b.ComputeHash();
  if (!computed.ok() ||
      !std::equal(computed->begin(), computed->end(), b.Hash.begin(), b.Hash.end())) {
    return false;
  }
  auto hashes = TxHashes(b.Txs);
  if (!hashes.ok() || !AllDistinct(*hashes)) return false;
  auto root = MerkleRootOfDigests(*std::move(hashes));
  return std::equal(root.begin(), root.end(), b.MerkleRoot.begin(), b.MerkleRoot.end());
}

uint32_t nextTargetBitsFor(const BlockSeq& prefix, const Config& cfg) {
  if (prefix.empty()) return cfg.TargetBits;
  const core::Block& tip = prefix.back();
  if (tip.Height == 0 || cfg.RetargetInterval == 0) return cfg.TargetBits;
  if (tip.Height % cfg.RetargetInterval != 0) return tip.TargetBits;
  // This cannot wrap: the tip's height is a nonzero multiple of the interval here, so it is at
  // least the interval. With an interval of 10 and 60 seconds a block, tip 20 is measured against
  // block 10 and 600 seconds are expected; 599 raises the bits and 601 lowers them.
  uint64_t start_index = tip.Height - cfg.RetargetInterval;
  if (start_index >= prefix.size()) return tip.TargetBits;
  const core::Block& start = prefix[start_index];
  int64_t actual = tip.TimeUTC - start.TimeUTC;
  int64_t expected = static_cast<int64_t>(cfg.RetargetInterval) * cfg.BlockTimeSec;
  if (actual < expected) return tip.TargetBits + cfg.MaxAdjustStep;
  if (actual > expected) {
    // Comparing before subtracting keeps the unsigned value from wrapping, and the floor of 1
    // keeps the result within what HeaderCarriesWork accepts.
    return cfg.MaxAdjustStep < tip.TargetBits ? tip.TargetBits - cfg.MaxAdjustStep : 1;
  }
  return tip.TargetBits;
}

uint64_t BlockSubsidy(uint64_t height) {
  if (height == 0) return 0;
  // Genesis has no subsidy, so eras count from height 1: height 1260000 is still in era 0, and
  // 1260001 opens era 1 with 376984126.
  uint64_t era = (height - 1) / SubsidyHalvingInterval;
  // Shifting a 64-bit value by 64 or more is undefined in C++, so late eras return before the
  // shift.
  if (era >= 64) return 0;
  return InitialBlockSubsidy >> era;
}

// Adds whole eras instead of single blocks, so the loop is short for any height. Height 2520000
// takes two rounds, 1260000 blocks at 753968253 and as many at 376984126, giving 1424999997540000.
uint64_t TotalSubsidyThroughHeight(uint64_t height) {
  if (height == 0) return 0;
  uint64_t total = 0;
  for (uint64_t era = 0; era < 64; ++era) {
    uint64_t subsidy = InitialBlockSubsidy >> era;
    if (subsidy == 0) break;
    uint64_t first = era * SubsidyHalvingInterval + 1;
    if (first > height) break;
    uint64_t last = std::min(height, (era + 1) * SubsidyHalvingInterval);
    uint64_t add = (last - first + 1) * subsidy;
    // The room left is compared instead of the sum, so the addition cannot overflow; total stays
    // below MaxSupply between rounds.
    if (add > MaxSupply - total) return MaxSupply;
    total += add;
    if (total >= MaxSupply) return MaxSupply;
  }
  return total;
}

bool ValidAddress(std::string_view s) {
  // Upper case is refused here, unlike in isHex40, so an address has one accepted spelling.
  if (s.size() != 40) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool isHex40(std::string_view s) { return IsHex(s, 40); }

std::optional<core::Hash32> ProofDigest(const core::Transaction& tx) {
  // The length is checked first because the copy below fills a digest of fixed size.
  if (tx.Type != core::TxProofCommit || tx.ProofHash.size() != 32) return std::nullopt;
  core::Hash32 d;
  std::copy(tx.ProofHash.begin(), tx.ProofHash.end(), d.begin());
  return d;
}

}  // namespace norv::chain
