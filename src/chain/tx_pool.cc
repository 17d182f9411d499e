// The pool's entries and indexes (see tx_pool.h).
#include "chain/tx_pool.h"

#include <utility>

#include "chain/rules.h"

namespace norv::chain {

uint64_t PendingCost(const core::Transaction& tx) {
  return tx.Type == core::TxTransfer ? tx.Amount + tx.Fee : tx.Fee;
}

TxPool::Pending TxPool::PendingOf(const std::string& sender) const {
  auto it = pending_.find(sender);
  return it == pending_.end() ? Pending() : it->second;
}

std::vector<const PoolEntry*> TxPool::ProofsOf(const core::Hash32& digest) const {
  std::vector<const PoolEntry*> out;
  if (auto it = by_digest_.find(digest); it != by_digest_.end()) {
    // The pointers lead into entries_, so they hold only until the pool next changes.
    for (size_t i : it->second) out.push_back(&entries_[i]);
  }
  return out;
}

void TxPool::Index(const PoolEntry& e, size_t pos) {
  hashes_.insert(e.hash);
  if (auto digest = ProofDigest(e.tx)) by_digest_[*digest].push_back(pos);
  Pending& p = pending_[e.sender];
  p.count++;
  // The wrapped sum is stored even on overflow: 2^64 - 1 plus a cost of 1 leaves reserved at 0
  // with the mark set. Later additions never clear the mark; only a rebuild does.
  if (__builtin_add_overflow(p.reserved, PendingCost(e.tx), &p.reserved)) p.overflow = true;
}

void TxPool::Reindex() {
  hashes_.clear();
  by_digest_.clear();
  pending_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) Index(entries_[i], i);
}

void TxPool::Add(PoolEntry e) {
  // Indexed before the move empties e; the current size is the position it is about to get.
  Index(e, entries_.size());
  entries_.push_back(std::move(e));
}

void TxPool::Retain(const std::function<bool(const PoolEntry&)>& keep) {
  std::vector<PoolEntry> kept;
  kept.reserve(entries_.size());
  for (auto& e : entries_) {
    if (keep(e)) kept.push_back(std::move(e));
  }
  entries_ = std::move(kept);
  // Dropping entries shifts the positions behind them, and a wrapped sum does not show when it
  // fits again, so the indexes are rebuilt from nothing.
  Reindex();
}

std::vector<PoolEntry> TxPool::TakeAll() {
  std::vector<PoolEntry> out = std::move(entries_);
  entries_.clear();
  Reindex();
  return out;
}

}  // namespace norv::chain
