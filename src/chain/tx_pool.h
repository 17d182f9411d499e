// The transaction pool's entries and the indexes beside them. The admission rules, which need the
// account state and the clock, are the chain's (mempool.cc); this part keeps the entries in order
// and its indexes true to them.
//
// Invariants, after every operation:
// - the hash set holds exactly the entries' hashes (no two entries share one);
// - per sender: the number of entries and the sum of their costs (amount + fee of a transfer, the
//   fee of a proof), with an overflow mark once the sum passed 2^64 - 1;
// - per proof digest: the positions of the proofs that commit it, in pool order.
// Not thread-safe: the chain holds it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chain/hash_map.h"
#include "core/types.h"

namespace norv::chain {

// A pool entry with its hash and sender computed once, at admission.
struct PoolEntry {
  core::Transaction tx;
  core::Hash32 hash;
  std::string sender;
};

// What a transaction reserves of its sender's balance while pending.
uint64_t PendingCost(const core::Transaction& tx);

class TxPool {
 public:
  // One sender's pending entries.
  struct Pending {
    int count = 0;
    uint64_t reserved = 0;
    bool overflow = false;  // the reserved sum passed 2^64 - 1
  };

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // In pool order (admission order; the transactions of abandoned blocks first after a switch).
  const std::vector<PoolEntry>& entries() const { return entries_; }
  bool Has(const core::Hash32& hash) const { return hashes_.count(hash) != 0; }
  Pending PendingOf(const std::string& sender) const;
  // The entries that are proofs committing `digest`, in pool order.
  std::vector<const PoolEntry*> ProofsOf(const core::Hash32& digest) const;

  // Appends an entry whose hash the pool does not hold.
  void Add(PoolEntry e);
  // Keeps the entries for which keep is true, in their order.
  void Retain(const std::function<bool(const PoolEntry&)>& keep);
  // Empties the pool and returns its entries in order.
  std::vector<PoolEntry> TakeAll();

 private:
  void Index(const PoolEntry& e, size_t pos);
  void Reindex();

  std::vector<PoolEntry> entries_;
  HashSet hashes_;
  HashMap<std::vector<size_t>> by_digest_;
  std::unordered_map<std::string, Pending> pending_;
};

}  // namespace norv::chain
