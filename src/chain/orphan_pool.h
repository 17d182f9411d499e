// The orphan pool's blocks: those that do not extend the head, kept by parent hash until their
// parent joins the main chain or a branch through them wins. The checks a block passes before it
// is kept, which need the chain, are the chain's (orphans.cc); this part keeps the blocks, when
// and in which order each arrived, and its bound's and expiry's rules.
//
// Invariants, after every operation:
// - every block is in exactly one list, the one of its parent's hash, and no hash twice;
// - the arrival table holds exactly the blocks of the lists (so size() is the number of blocks);
// - no list is empty;
// - arrival numbers grow with each Add and are never reused.
// A value type (the change journal keeps a copy to restore). Not thread-safe: the chain holds it
// under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "chain/hash_map.h"
#include "chain/rules.h"

namespace norv::chain {

class OrphanPool {
 public:
  using ByParent = HashMap<std::vector<BlockPtr>>;

  size_t size() const { return arrival_.size(); }
  bool empty() const { return arrival_.empty(); }
  bool Has(std::span<const uint8_t> hash) const {
    return hash.size() == 32 && arrival_.count(ToHash32(hash)) != 0;
  }
  // The lists by parent hash, each in the order stored.
  const ByParent& lists() const { return by_parent_; }
  // The blocks waiting on parent_hash, or nullptr.
  const std::vector<BlockPtr>* ChildrenOf(const core::Hash32& parent_hash) const;

  // Keeps b (which the pool does not hold; its hashes are 32 bytes), arrived at `now`.
  void Add(BlockPtr b, int64_t now);
  // Drops the blocks that arrived before `oldest`.
  void ExpireBefore(int64_t oldest);
  // Makes room for b by dropping the weakest block (the least TargetBits; of those, the first to
  // arrive) when b has more TargetBits than it; false, dropping nothing, when b has not.
  bool EvictWeakerThan(const core::Block& b);
  // The best child (BestChildIndex) of the blocks waiting on parent_hash, taken out of the pool;
  // nullptr when none waits.
  BlockPtr TakeBestChild(const core::Hash32& parent_hash);
  // In the lists whose parent is_main names, drops the blocks is_main names too.
  void DropOnMainChain(const std::function<bool(const core::Hash32&)>& is_main);

  // Among blocks that share a parent (at least one), the index of the best: the highest
  // TargetBits, on a tie the smaller hash (unsigned byte order).
  static size_t BestChildIndex(const std::vector<BlockPtr>& list);

 private:
  struct Arrival {
    int64_t time;
    uint64_t seq;
  };
  void Forget(const core::Block& b) { arrival_.erase(ToHash32(b.Hash)); }

  ByParent by_parent_;
  HashMap<Arrival> arrival_;
  uint64_t seq_ = 0;
};

}  // namespace norv::chain
