// The indexes kept in step with the main chain: the accumulated work at each height, block hash
// to height, and the confirmed transactions by hash, by address (sender and recipient) and, for
// proofs, by the digest they commit. Blocks join at the top and leave from the top only.
//
// Invariants, after every operation, with B the blocks indexed (heights 0 .. size() - 1):
// - WorkThrough(h) is the sum of 2^TargetBits over B's blocks of heights 1 .. h, and TxCount(h)
//   the number of transactions of the block at h (kept here: old blocks are held without them);
// - HeightOf names each block of B by its hash, and nothing else;
// - every transaction of B is listed under the first 8 bytes of its hash (a SHA-256 output, so a
//   key nearly always names one transaction: the caller compares whole hashes), under its sender
//   and its recipient (once when they are the same), and under its digest when a proof, each list
//   in chain order; no list is empty;
// - MinedBy lists, for each miner address as written in the blocks, the heights (1 and up) of the
//   blocks of B that name it, in chain order, and FeesAt(h) is the fee total of the block at h
//   (its miner was paid BlockSubsidy(h) + FeesAt(h)); no list is empty.
// Not thread-safe: the chain holds it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/short_text.h"
#include "chain/hash_map.h"
#include "chain/prepared_tx.h"
#include "chain/work.h"
#include "core/types.h"

namespace norv::chain {

class ChainIndex {
 public:
  // A main-chain transaction's place: the height of its block and its index there.
  using TxPos = std::pair<uint64_t, uint32_t>;

  // The number of blocks indexed.
  size_t size() const { return work_.size(); }
  void Clear();
  // Makes room for n transactions in the hash index (when a whole chain is about to join).
  void ReserveTxs(size_t n) { tx_by_prefix_.reserve(n); }
  // Adds b, the block after the last one indexed (genesis when none is).
  // prepared: its transactions' hashes and senders, or empty to derive them here.
  void Append(const core::Block& b, std::span<const PreparedTx> prepared = {});
  // Removes b, the last block indexed.
  void PopBack(const core::Block& b);

  // The work of the indexed blocks of heights 1 .. h (h < size()).
  const Work& WorkThrough(uint64_t h) const { return work_[h]; }
  const Work& TotalWork() const { return work_.back(); }
  uint32_t TxCount(uint64_t h) const { return tx_count_[h]; }
  // The height of the indexed block with this hash, if any.
  std::optional<uint64_t> HeightOf(std::span<const uint8_t> hash) const;
  // The places of the transactions whose hash begins with the 8 bytes `hash` begins with, in no
  // particular order: the one with this hash, if indexed, is among them.
  std::vector<TxPos> TxCandidates(const core::Hash32& hash) const;
  // The transactions sent by addr or with To equal to addr (exact text), oldest first.
  std::span<const TxPos> OfAddress(std::string_view addr) const;
  // The proofs committing digest, oldest first.
  std::span<const TxPos> ProofsOf(const core::Hash32& digest) const;
  // The heights of the blocks whose Miner is addr (exact text), oldest first; genesis pays nobody
  // and is never listed.
  std::span<const uint64_t> MinedBy(std::string_view addr) const;
  // The fees of the block at height h (< size()), which its miner collected beside the subsidy.
  uint64_t FeesAt(uint64_t h) const { return fees_[h]; }

 private:
  void IndexTxs(const core::Block& b, bool add, std::span<const PreparedTx> prepared);
  std::vector<TxPos>& AddressList(std::string_view addr);

  std::vector<Work> work_;
  std::vector<uint32_t> tx_count_;
  HashMap<uint64_t> height_by_hash_;
  std::unordered_multimap<uint64_t, TxPos> tx_by_prefix_;
  std::unordered_map<ShortText, std::vector<TxPos>, ShortText::Hash, ShortText::Equal> tx_by_addr_;
  HashMap<std::vector<TxPos>> proof_by_digest_;
  std::unordered_map<ShortText, std::vector<uint64_t>, ShortText::Hash, ShortText::Equal> mined_by_;
  std::vector<uint64_t> fees_;
};

}  // namespace norv::chain
