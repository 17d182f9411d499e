// The indexes kept in step with the main chain: accumulated work per height, block hash to
// height, and confirmed transactions by hash, by address and (proofs) by the digest they commit;
// their upkeep and the lookups through them. The main chain's changes that keep them in step are
// in main_chain.cc.
#include <algorithm>
#include <optional>

#include "base/hex.h"
#include "chain/chain.h"

namespace norv::chain {

// Each block above height 0 adds 2^TargetBits, so blocks of 20 and 21 bits after the first give
// 1048576 + 2097152 = 3145728. IndexNextBlock counts by the same rule and the two must stay in
// step.
Work chainWork(const BlockSeq& blocks) {
  Work total = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const core::Block& b = blocks[i];
    if (b.Height == 0) continue;
    total += Work(1) << b.TargetBits;
  }
  return total;
}

// The length is checked before the copy because the target holds exactly 32 bytes.
std::optional<core::Hash32> ProofDigest(const core::Transaction& tx) {
  if (tx.Type != core::TxProofCommit || tx.ProofHash.size() != 32) return std::nullopt;
  core::Hash32 d;
  std::copy(tx.ProofHash.begin(), tx.ProofHash.end(), d.begin());
  return d;
}

namespace {

// The 32 bytes named by a lower-case hash text; nothing for any other text, as a comparison of hash
// texts would find nothing.
std::optional<core::Hash32> ParseHashHex(std::string_view hash_hex) {
  auto raw = HexDecode(hash_hex);
  // Encoding the bytes again and comparing turns away a text that decodes but is not spelled as
  // HexEncode spells it, such as one with upper-case digits.
  if (!raw.ok() || raw->size() != 32 || HexEncode(*raw) != hash_hex) return std::nullopt;
  core::Hash32 h{};
  std::copy(raw->begin(), raw->end(), h.begin());
  return h;
}

}  // namespace

// Creates an empty list for a new address, so it is called only when an entry is about to be
// added; removal erases lists that become empty.
std::vector<Chain::TxPos>& Chain::AddressList(std::string_view addr) {
  auto it = tx_by_addr_.find(addr);
  if (it == tx_by_addr_.end()) it = tx_by_addr_.emplace(ShortText(addr), std::vector<TxPos>()).first;
  return it->second;
}

void Chain::IndexTxs(const core::Block& b, bool add, std::span<const PreparedTx> prepared) {
  for (uint32_t i = 0; i < b.Txs.size(); ++i) {
    const core::Transaction& tx = b.Txs[i];
    std::optional<core::Hash32> hash;
    std::optional<std::string> sender;
    // A prepared entry marked ok spares hashing and sender recovery. Otherwise both are worked out
    // here, and a failure leaves the transaction out of that one index only.
    if (i < prepared.size() && prepared[i].ok) {
      hash = prepared[i].hash;
      if (!prepared[i].sender.empty()) sender = prepared[i].sender;
    } else {
      if (auto h = tx.Hash(); h.ok()) hash = *h;
      if (auto from = tx.FromAddress(); from.ok()) sender = std::move(from).value();
    }
    const TxPos pos{b.Height, i};
    const std::optional<core::Hash32> digest = ProofDigest(tx);
    if (add) {
      // If the hash is already indexed, emplace keeps the earlier position.
      if (hash.has_value()) tx_by_hash_.emplace(*hash, pos);
      if (digest.has_value()) proof_by_digest_[*digest].push_back(pos);
      if (sender.has_value()) AddressList(*sender).push_back(pos);
      // A transfer to oneself is listed once, under the sender.
      if (!tx.To.empty() && (!sender.has_value() || tx.To != *sender))
        AddressList(tx.To).push_back(pos);
      continue;
    }
    // Removal runs from the top of the chain down, so the entries are the last of their lists.
    if (hash.has_value()) {
      auto it = tx_by_hash_.find(*hash);
      // The position is compared so that removing a later duplicate does not erase the entry of
      // the transaction indexed first.
      if (it != tx_by_hash_.end() && it->second == pos) tx_by_hash_.erase(it);
    }
    if (digest.has_value()) {
      auto it = proof_by_digest_.find(*digest);
      if (it != proof_by_digest_.end()) {
        // Lists are in height order, so popping from the back suffices: with heights 2, 5, 5, the
        // first matching transaction of block 5 pops both and leaves 2. Removing block 3 before
        // block 5 would lose block 5's entries too.
        auto& list = it->second;
        while (!list.empty() && list.back().first >= b.Height) list.pop_back();
        if (list.empty()) proof_by_digest_.erase(it);
      }
    }
    const std::string* sender_text = sender.has_value() ? &*sender : nullptr;
    for (const std::string* addr : {sender_text, &tx.To}) {
      if (addr == nullptr || addr->empty()) continue;
      auto it = tx_by_addr_.find(std::string_view(*addr));
      if (it == tx_by_addr_.end()) continue;
      auto& list = it->second;
      while (!list.empty() && list.back().first >= b.Height) list.pop_back();
      if (list.empty()) tx_by_addr_.erase(it);
    }
  }
}

std::optional<Chain::ConfirmedTx> Chain::FindConfirmedTx(std::string_view hash_hex) const {
  const auto h = ParseHashHex(hash_hex);
  if (!h) return std::nullopt;
  ReaderLock lock(mu);
  auto it = tx_by_hash_.find(*h);
  if (it == tx_by_hash_.end()) return std::nullopt;
  // An indexed height is used directly as a position in Blocks, so the block at position n must
  // have height n.
  return ConfirmedTx{Blocks[it->second.first]->Txs[it->second.second], it->second.first};
}

std::vector<Chain::TxRef> Chain::AddressTxs(const std::string& addr) const {
  ReaderLock lock(mu);
  std::vector<TxRef> out;
  auto it = tx_by_addr_.find(std::string_view(addr));
  if (it == tx_by_addr_.end()) return out;
  out.reserve(it->second.size());
  for (const auto& [height, index] : it->second) out.push_back({Blocks[height], index});
  return out;
}

std::optional<Chain::LocatedTx> Chain::LocateConfirmedTx(std::string_view hash_hex) const {
  const auto h = ParseHashHex(hash_hex);
  if (!h) return std::nullopt;
  ReaderLock lock(mu);
  auto it = tx_by_hash_.find(*h);
  if (it == tx_by_hash_.end()) return std::nullopt;
  // The head height is read under the same lock as the position, so a caller can count
  // confirmations from one view of the chain.
  return LocatedTx{{Blocks[it->second.first], it->second.second}, Head().Height};
}

bool Chain::PoolHas(std::string_view hash_hex) const {
  const auto h = ParseHashHex(hash_hex);
  if (!h) return false;
  ReaderLock lock(mu);
  return pool_hashes_.count(*h) != 0;
}

Chain::DigestProofs Chain::ProofsOfDigest(const core::Hash32& digest) const {
  ReaderLock lock(mu);
  DigestProofs out;
  if (auto it = proof_by_digest_.find(digest); it != proof_by_digest_.end()) {
    for (const auto& [height, index] : it->second) out.confirmed.push_back({Blocks[height], index});
  }
  // The pool index holds positions in Mempool, so it must be updated whenever entries there move.
  if (auto it = pool_by_digest_.find(digest); it != pool_by_digest_.end()) {
    for (size_t i : it->second) {
      const PoolEntry& e = Mempool[i];
      out.pending.push_back({e.tx, e.hash, e.sender});
    }
  }
  return out;
}

// Here `prepared` runs flat across all blocks. Blocks with 0, 2 and 3 transactions take entries
// none, 0-1 and 2-4; if only 4 were prepared, the last block gets an empty span and IndexTxs
// computes its values.
void Chain::ResetIndexes(std::span<const PreparedTx> prepared) {
  ClearIndexes();
  size_t first_tx = 0;
  for (const auto& b : Blocks) {
    const size_t n = b->Txs.size();
    IndexNextBlock(*b, first_tx + n <= prepared.size() ? prepared.subspan(first_tx, n)
                                                       : std::span<const PreparedTx>());
    first_tx += n;
  }
}

void Chain::ClearIndexes() {
  cum_work_.clear();
  main_by_hash_.clear();
  tx_by_hash_.clear();
  tx_by_addr_.clear();
  proof_by_digest_.clear();
}

// Blocks must arrive in height order from 0, as cum_work_ gains one running total per block and
// the lists rely on ascending heights.
void Chain::IndexNextBlock(const core::Block& b, std::span<const PreparedTx> prepared) {
  IndexTxs(b, true, prepared);
  Work w = cum_work_.empty() ? Work(0) : cum_work_.back();
  if (b.Height != 0) w += Work(1) << b.TargetBits;
  cum_work_.push_back(std::move(w));
  if (b.Hash.size() == 32) main_by_hash_[ToHash32(b.Hash)] = b.Height;
}

std::optional<uint64_t> Chain::MainHeightOf(std::span<const uint8_t> hash) const {
  // ToHash32 pads or cuts other lengths, so without this check a wrong-sized hash could match a
  // block. No lock is taken here.
  if (hash.size() != 32) return std::nullopt;
  auto it = main_by_hash_.find(ToHash32(hash));
  if (it == main_by_hash_.end()) return std::nullopt;
  return it->second;
}

}  // namespace norv::chain
