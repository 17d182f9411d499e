// The lookups through the main chain's indexes (chain_index.h) and the pool's, each under the
// chain lock, shared.
#include <algorithm>
#include <optional>

#include "base/hex.h"
#include "chain/chain.h"

namespace norv::chain {

Work chainWork(const BlockSeq& blocks) {
  Work total = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const core::Block& b = blocks[i];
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
  if (!raw.ok() || raw->size() != 32 || HexEncode(*raw) != hash_hex) return std::nullopt;
  core::Hash32 h{};
  std::copy(raw->begin(), raw->end(), h.begin());
  return h;
}

}  // namespace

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

std::optional<Chain::ConfirmedTx> Chain::FindConfirmedTx(std::string_view hash_hex) const {
  const auto h = ParseHashHex(hash_hex);
  if (!h) return std::nullopt;
  ReaderLock lock(mu);
  const auto found = ConfirmedTxAt(*h);
  if (!found) return std::nullopt;
  return ConfirmedTx{found->block->Txs[found->index], found->block->Height};
}

std::vector<Chain::TxRef> Chain::AddressTxs(const std::string& addr, uint64_t offset,
                                            uint64_t limit, size_t* total) const {
  ReaderLock lock(mu);
  std::vector<TxRef> out;
  auto list = index_.OfAddress(addr);
  if (total != nullptr) *total = list.size();
  list = list.subspan(std::min<uint64_t>(offset, list.size()));
  list = list.first(std::min<uint64_t>(limit, list.size()));
  out.reserve(list.size());
  BlockPtr block;  // the block of the rows before, read once for all of its rows
  for (const auto& [height, index] : list) {
    if (!block || block->Height != height) {
      auto b = BodyAt(height);
      if (!b.ok()) continue;
      block = std::move(b).value();
    }
    out.push_back({block, index});
  }
  return out;
}

std::optional<Chain::LocatedTx> Chain::LocateConfirmedTx(std::string_view hash_hex) const {
  const auto h = ParseHashHex(hash_hex);
  if (!h) return std::nullopt;
  ReaderLock lock(mu);
  auto found = ConfirmedTxAt(*h);
  if (!found) return std::nullopt;
  return LocatedTx{{std::move(found->block), found->index}, Head().Height};
}

bool Chain::PoolHas(std::string_view hash_hex) const {
  const auto h = ParseHashHex(hash_hex);
  if (!h) return false;
  ReaderLock lock(mu);
  return pool_.Has(*h);
}

Chain::DigestProofs Chain::ProofsOfDigest(const core::Hash32& digest) const {
  ReaderLock lock(mu);
  DigestProofs out;
  for (const auto& [height, index] : index_.ProofsOf(digest)) {
    if (auto block = BodyAt(height); block.ok()) out.confirmed.push_back({*block, index});
  }
  for (const PoolEntry* e : pool_.ProofsOf(digest))
    out.pending.push_back({e->tx, e->hash, e->sender});
  return out;
}

}  // namespace norv::chain
