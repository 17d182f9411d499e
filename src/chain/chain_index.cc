// The main chain's indexes and their upkeep (see chain_index.h).
#include "chain/chain_index.h"

#include <cstring>
#include <string>

#include "chain/rules.h"

namespace norv::chain {

// The containers are emptied together because they describe the same blocks: work_, tx_count_ and
// fees_ hold one entry per appended block, and the maps point back to heights and transaction
// positions.
void ChainIndex::Clear() {
  work_.clear();
  tx_count_.clear();
  height_by_hash_.clear();
  tx_by_prefix_.clear();
  tx_by_addr_.clear();
  proof_by_digest_.clear();
  mined_by_.clear();
  fees_.clear();
}

void ChainIndex::Append(const core::Block& b, std::span<const PreparedTx> prepared) {
  IndexTxs(b, true, prepared);
  Work w = work_.empty() ? Work(0) : work_.back();
  // Work is cumulative, and height 0 adds none: TargetBits of 3 and then 4 after it give 0, 8, 24.
  if (b.Height != 0) w += Work(1) << b.TargetBits;
  work_.push_back(std::move(w));
  tx_count_.push_back(static_cast<uint32_t>(b.Txs.size()));
  // A hash of any other length is left out, so HeightOf cannot find that block.
  if (b.Hash.size() == 32) height_by_hash_[ToHash32(b.Hash)] = b.Height;
  // The chain refuses a block whose fee total would wrap; the index never wraps either.
  uint64_t fees = 0;
  for (const auto& tx : b.Txs) {
    // On overflow the builtin stores the wrapped sum, so it is replaced by the maximum, where
    // later fees keep it.
    if (__builtin_add_overflow(fees, tx.Fee, &fees)) fees = UINT64_MAX;
  }
  fees_.push_back(fees);
  if (b.Height != 0 && !b.Miner.empty()) {
    auto it = mined_by_.find(std::string_view(b.Miner));
    if (it == mined_by_.end())
      it = mined_by_.emplace(ShortText(b.Miner), std::vector<uint64_t>()).first;
    it->second.push_back(b.Height);
  }
}

// b must be the block appended last: the per-block vectors drop their final entry without checking
// it against b, and must not be empty.
void ChainIndex::PopBack(const core::Block& b) {
  IndexTxs(b, false, {});
  if (b.Hash.size() == 32) height_by_hash_.erase(ToHash32(b.Hash));
  work_.pop_back();
  tx_count_.pop_back();
  fees_.pop_back();
  if (auto it = mined_by_.find(std::string_view(b.Miner)); it != mined_by_.end()) {
    auto& list = it->second;
    while (!list.empty() && list.back() >= b.Height) list.pop_back();
    if (list.empty()) mined_by_.erase(it);
  }
}

std::optional<uint64_t> ChainIndex::HeightOf(std::span<const uint8_t> hash) const {
  if (hash.size() != 32) return std::nullopt;
  auto it = height_by_hash_.find(ToHash32(hash));
  if (it == height_by_hash_.end()) return std::nullopt;
  return it->second;
}

namespace {

// Takes the first 8 bytes in host byte order; memcpy avoids an unaligned read.
uint64_t Prefix(const core::Hash32& hash) {
  uint64_t p;
  std::memcpy(&p, hash.data(), sizeof p);
  return p;
}

}  // namespace

// Different hashes can share a prefix, so the caller must check each candidate against the full
// hash.
std::vector<ChainIndex::TxPos> ChainIndex::TxCandidates(const core::Hash32& hash) const {
  std::vector<TxPos> out;
  auto [first, last] = tx_by_prefix_.equal_range(Prefix(hash));
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

// The span views the stored list itself, so a later Append, PopBack or Clear can leave it
// dangling.
std::span<const ChainIndex::TxPos> ChainIndex::OfAddress(std::string_view addr) const {
  auto it = tx_by_addr_.find(addr);
  if (it == tx_by_addr_.end()) return {};
  return it->second;
}

std::span<const ChainIndex::TxPos> ChainIndex::ProofsOf(const core::Hash32& digest) const {
  auto it = proof_by_digest_.find(digest);
  if (it == proof_by_digest_.end()) return {};
  return it->second;
}

std::span<const uint64_t> ChainIndex::MinedBy(std::string_view addr) const {
  auto it = mined_by_.find(addr);
  if (it == mined_by_.end()) return {};
  return it->second;
}

// Creates a missing list, so only the adding path uses it; removal looks up with find to avoid
// leaving empty lists.
std::vector<ChainIndex::TxPos>& ChainIndex::AddressList(std::string_view addr) {
  auto it = tx_by_addr_.find(addr);
  if (it == tx_by_addr_.end())
    it = tx_by_addr_.emplace(ShortText(addr), std::vector<TxPos>()).first;
  return it->second;
}

void ChainIndex::IndexTxs(const core::Block& b, bool add, std::span<const PreparedTx> prepared) {
  for (uint32_t i = 0; i < b.Txs.size(); ++i) {
    const core::Transaction& tx = b.Txs[i];
    std::optional<core::Hash32> hash;
    std::optional<std::string> sender;
    // Prepared results match transactions by index. Without a usable one, as always on removal,
    // hash and sender are computed here; both routes must agree or removal would miss entries.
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
      if (hash.has_value()) tx_by_prefix_.emplace(Prefix(*hash), pos);
      if (digest.has_value()) proof_by_digest_[*digest].push_back(pos);
      if (sender.has_value()) AddressList(*sender).push_back(pos);
      // A transfer to oneself is listed once, not twice.
      if (!tx.To.empty() && (!sender.has_value() || tx.To != *sender))
        AddressList(tx.To).push_back(pos);
      continue;
    }
    // Removal runs from the top of the chain down, so the entries are the last of their lists.
    if (hash.has_value()) {
      auto [first, last] = tx_by_prefix_.equal_range(Prefix(*hash));
      for (auto it = first; it != last; ++it) {
        // The position picks out the right entry among those sharing a prefix.
        if (it->second == pos) {
          tx_by_prefix_.erase(it);
          break;
        }
      }
    }
    if (digest.has_value()) {
      auto it = proof_by_digest_.find(*digest);
      if (it != proof_by_digest_.end()) {
        // The first match clears the whole block's entries: removing height 9 from (4,0), (9,1),
        // (9,3) leaves (4,0), and later transactions find nothing more to drop.
        auto& list = it->second;
        while (!list.empty() && list.back().first >= b.Height) list.pop_back();
        if (list.empty()) proof_by_digest_.erase(it);
      }
    }
    const std::string* sender_text = sender.has_value() ? &*sender : nullptr;
    for (const std::string* addr : {sender_text, &tx.To}) {
      if (addr == nullptr || addr->empty()) continue;
      auto it = tx_by_addr_.find(std::string_view(*addr));
      // The list may already be gone, erased through an earlier transaction of this block or
      // because sender and recipient are the same.
      if (it == tx_by_addr_.end()) continue;
      auto& list = it->second;
      while (!list.empty() && list.back().first >= b.Height) list.pop_back();
      if (list.empty()) tx_by_addr_.erase(it);
    }
  }
}

}  // namespace norv::chain
