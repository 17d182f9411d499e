// The lookups through the main chain's indexes (chain_index.h) and the pool's, each under the
// chain lock, shared.
#include <algorithm>
#include <optional>

#include "base/hex.h"
#include "chain/chain.h"
#include "chain/rules.h"

namespace norv::chain {

// Each block adds 2 to the power of its TargetBits, so blocks of 12 and 13 bits give 4096 + 8192 =
// 12288. An empty sequence gives 0.
Work chainWork(const BlockSeq& blocks) {
  Work total = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const core::Block& b = blocks[i];
    // The block at height 0 adds no work, whatever its TargetBits.
    if (b.Height == 0) continue;
    total += Work(1) << b.TargetBits;
  }
  return total;
}

namespace {

// The 32 bytes named by a lower-case hash text; nothing for any other text, as a comparison of hash
// texts would find nothing.
std::optional<core::Hash32> ParseHashHex(std::string_view hash_hex) {
  auto raw = HexDecode(hash_hex);
  // Encoding the bytes again and comparing turns away text that decodes but is not in the form
  // HexEncode writes, such as upper-case digits. The copy below relies on the size check to stay
  // inside h.
  if (!raw.ok() || raw->size() != 32 || HexEncode(*raw) != hash_hex) return std::nullopt;
  core::Hash32 h{};
  std::copy(raw->begin(), raw->end(), h.begin());
  return h;
}

}  // namespace

// Takes no lock itself, so the caller must hold the chain lock; ConfirmedTxUnlocked is the form
// for callers without it. A candidate whose body cannot be read is passed over, so an empty result
// can also mean an unreadable block.
std::optional<Chain::FoundTx> Chain::ConfirmedTxAt(const core::Hash32& hash) const {
  // The index names the transactions whose hash begins as this one does; the whole hash decides.
  for (const auto& [height, index] : index_.TxCandidates(hash)) {
    auto block = BodyAt(height);
    if (!block.ok() || index >= (*block)->Txs.size()) continue;
    if (auto h = (*block)->Txs[index].Hash(); h.ok() && *h == hash) {
      return FoundTx{std::move(block).value(), index};
    }
  }
  return std::nullopt;
}

namespace {

// Notes a read's error in *damaged when it says the file was damaged.
void NoteDamage(const Result<BlockPtr>& read, Status* damaged) {
  if (damaged != nullptr && !read.ok() && read.error().Is(kBlockFileDamaged))
    *damaged = read.error();
}

}  // namespace

// Picks the candidates under the lock and reads their bodies after releasing it, so slow reads do
// not hold up writers. *damaged ends up with the error of the last damaged candidate read and is
// left untouched if there was none; it can be set even when a later candidate matches.
std::optional<Chain::FoundTx> Chain::ConfirmedTxUnlocked(const core::Hash32& hash,
                                                         uint64_t* head_height,
                                                         Status* damaged) const {
  std::vector<std::pair<HeldBlock, size_t>> candidates;
  {
    ReaderLock lock(mu);
    for (const auto& [height, index] : index_.TxCandidates(hash)) {
      candidates.emplace_back(HeldAt(height), index);
    }
    // Taken in the same lock hold as the candidates, so the height belongs to the chain they came
    // from. It is set even when no transaction is found.
    if (head_height != nullptr) *head_height = Head().Height;
  }
  for (const auto& [held, index] : candidates) {
    auto block = Body(held);
    NoteDamage(block, damaged);
    if (!block.ok() || index >= (*block)->Txs.size()) continue;
    if (auto h = (*block)->Txs[index].Hash(); h.ok() && *h == hash) {
      return FoundTx{std::move(block).value(), static_cast<uint32_t>(index)};
    }
  }
  return std::nullopt;
}

std::optional<Chain::ConfirmedTx> Chain::FindConfirmedTx(std::string_view hash_hex,
                                                         Status* damaged) const {
  const auto h = ParseHashHex(hash_hex);
  if (!h) return std::nullopt;
  const auto found = ConfirmedTxUnlocked(*h, nullptr, damaged);
  if (!found) return std::nullopt;
  return ConfirmedTx{found->block->Txs[found->index], found->block->Height};
}

std::vector<Chain::TxRef> Chain::AddressTxs(const std::string& addr, uint64_t offset,
                                            uint64_t limit, size_t* total, Status* damaged) const {
  std::vector<std::pair<HeldBlock, size_t>> rows;
  {
    ReaderLock lock(mu);
    auto list = index_.OfAddress(addr);
    if (total != nullptr) *total = list.size();
    // Both cuts are clamped because a span must not be cut past its end. With 10 entries, offset 8
    // and limit 5, the first cut leaves 2 and the second keeps both; offset 12 leaves none. *total
    // was set before the cuts and stays 10.
    list = list.subspan(std::min<uint64_t>(offset, list.size()));
    list = list.first(std::min<uint64_t>(limit, list.size()));
    rows.reserve(list.size());
    for (const auto& [height, index] : list) rows.emplace_back(HeldAt(height), index);
  }
  return ReadRows(rows, damaged);
}

// Builds one page over a single sequence: the pending transactions from the pool's last entry
// back, then the confirmed ones merged with the mining rewards, newest first. offset and limit run
// across that whole sequence, while the counts ignore the page. With mined_only just the rewards
// are paged, yet pending_count and tx_count are still filled in.
Chain::AddressHistory Chain::History(const std::string& addr, uint64_t offset, uint64_t limit,
                                     bool mined_only) const {
  AddressHistory out;
  struct Held {
    HeldBlock held;
    // Empty marks a mining reward; otherwise the transaction's place in the block's Txs.
    std::optional<size_t> index;
    uint64_t fees;
  };
  std::vector<Held> rows;
  {
    ReaderLock lock(mu);
    out.balance = state_.GetBalance(addr);
    out.nonce = state_.GetNonce(addr);
    const auto& entries = pool_.entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->sender != addr && it->tx.To != addr) continue;
      // pending_count is raised only after this test, so here it is the entry's own position among
      // the matches.
      if (!mined_only && out.pending_count >= offset && out.pending.size() < limit) {
        out.pending.push_back({it->tx, it->hash, it->sender});
      }
      ++out.pending_count;
    }
    auto txs = index_.OfAddress(addr);
    const auto mined = index_.MinedBy(addr);
    out.tx_count = txs.size();
    out.mined_count = mined.size();
    if (mined_only) txs = {};
    // What the pending entries did not use up of offset is skipped among the confirmed rows. With
    // 3 pending, offset 5 and limit 10, no pending entry is shown, skip is 2 and room is 10; with
    // offset 1, two are shown, skip is 0 and room is 8.
    uint64_t skip = mined_only ? offset : offset - std::min<uint64_t>(offset, out.pending_count);
    const uint64_t room = limit - std::min<uint64_t>(limit, out.pending.size());
    // Both lists run oldest first: walk them back from their ends together.
    size_t i = txs.size(), j = mined.size();
    while ((i > 0 || j > 0) && rows.size() < room) {
      // At equal heights the reward comes before the block's transactions. Transactions at heights
      // 3 and 5 with a reward at 5 give reward 5, transaction 5, transaction 3. When this is false
      // i is above 0, so the txs[i - 1] below is in range.
      const bool reward = j > 0 && (i == 0 || mined[j - 1] >= txs[i - 1].first);
      if (skip > 0) {
        --skip;
      } else if (reward) {
        rows.push_back({HeldAt(mined[j - 1]), std::nullopt, index_.FeesAt(mined[j - 1])});
      } else {
        rows.push_back({HeldAt(txs[i - 1].first), txs[i - 1].second, 0});
      }
      if (reward) {
        --j;
      } else {
        --i;
      }
    }
  }
  const core::Block* last = nullptr;  // the row before's block, read once for all of its rows
  BlockPtr block;
  for (const auto& row : rows) {
    if (!row.index) {
      const uint64_t subsidy = BlockSubsidy(row.held.block->Height);
      // The sum stops at UINT64_MAX instead of wrapping round.
      const uint64_t reward = row.fees > UINT64_MAX - subsidy ? UINT64_MAX : subsidy + row.fees;
      out.confirmed.push_back({row.held.block, std::nullopt, reward, row.fees});
      continue;
    }
    if (last != row.held.block.get()) {
      last = row.held.block.get();
      auto b = Body(row.held);
      block = b.ok() ? std::move(b).value() : nullptr;
    }
    if (block && *row.index < block->Txs.size()) out.confirmed.push_back({block, row.index});
  }
  return out;
}

// Keeps the order of the rows but leaves out those whose body cannot be read, so the result can be
// shorter than the input. Only neighbouring rows share a read. last is set before the read, so a
// failed one is not tried again for the next row of the same block.
std::vector<Chain::TxRef> Chain::ReadRows(std::span<const std::pair<HeldBlock, size_t>> rows,
                                          Status* damaged) const {
  std::vector<TxRef> out;
  out.reserve(rows.size());
  const core::Block* last = nullptr;  // the rows before's block, read once for all of its rows
  BlockPtr block;
  for (const auto& [held, index] : rows) {
    if (last != held.block.get()) {
      last = held.block.get();
      auto b = Body(held);
      NoteDamage(b, damaged);
      block = b.ok() ? std::move(b).value() : nullptr;
    }
    if (block && index < block->Txs.size()) out.push_back({block, index});
  }
  return out;
}

std::optional<Chain::LocatedTx> Chain::LocateConfirmedTx(std::string_view hash_hex,
                                                         Status* damaged) const {
  const auto h = ParseHashHex(hash_hex);
  if (!h) return std::nullopt;
  uint64_t head_height = 0;
  auto found = ConfirmedTxUnlocked(*h, &head_height, damaged);
  if (!found) return std::nullopt;
  return LocatedTx{{std::move(found->block), found->index}, head_height};
}

bool Chain::PoolHas(std::string_view hash_hex) const {
  const auto h = ParseHashHex(hash_hex);
  if (!h) return false;
  ReaderLock lock(mu);
  return pool_.Has(*h);
}

// offset and limit page the confirmed proofs only; the pending ones are returned in full on every
// page.
Chain::DigestProofs Chain::ProofsOfDigest(const core::Hash32& digest, uint64_t offset,
                                          uint64_t limit) const {
  DigestProofs out;
  std::vector<std::pair<HeldBlock, size_t>> rows;
  {
    ReaderLock lock(mu);
    auto list = index_.ProofsOf(digest);
    out.confirmed_count = list.size();
    list = list.subspan(std::min<uint64_t>(offset, list.size()));
    list = list.first(std::min<uint64_t>(limit, list.size()));
    for (const auto& [height, index] : list) rows.emplace_back(HeldAt(height), index);
    // The pointers lead to the pool's own entries, so they are followed while the lock is still
    // held.
    for (const PoolEntry* e : pool_.ProofsOf(digest)) {
      out.pending.push_back({e->tx, e->hash, e->sender});
    }
  }
  out.confirmed = ReadRows(rows, &out.damaged);
  return out;
}

}  // namespace norv::chain
