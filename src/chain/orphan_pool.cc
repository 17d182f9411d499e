// The orphan pool's blocks, arrivals, bound and expiry (see orphan_pool.h).
#include "chain/orphan_pool.h"

#include <iterator>
#include <utility>

namespace norv::chain {

// Highest TargetBits; on a tie the smaller hash (unsigned byte order).
size_t OrphanPool::BestChildIndex(const std::vector<BlockPtr>& list) {
  // The list must hold at least one block: for an empty one this still returns 0, which
  // TakeBestChild would use as an index.
  size_t best = 0;
  for (size_t i = 1; i < list.size(); ++i) {
    const auto& a = *list[i];
    const auto& b = *list[best];
    if (a.TargetBits > b.TargetBits || (a.TargetBits == b.TargetBits && a.Hash < b.Hash)) best = i;
  }
  return best;
}

const std::vector<BlockPtr>* OrphanPool::ChildrenOf(const core::Hash32& parent_hash) const {
  auto it = by_parent_.find(parent_hash);
  return it == by_parent_.end() ? nullptr : &it->second;
}

void OrphanPool::Add(BlockPtr b, int64_t now) {
  // Both hashes are read before the pointer is moved into its list.
  arrival_[ToHash32(b->Hash)] = {now, seq_++};
  by_parent_[ToHash32(b->PrevHash)].push_back(std::move(b));
}

void OrphanPool::ExpireBefore(int64_t oldest) {
  for (auto it = by_parent_.begin(); it != by_parent_.end();) {
    auto& list = it->second;
    // Survivors slide down over expired entries, keeping their order. With [A, B, C] and A
    // expired, B moves to slot 0, C to slot 1, and the resize to 2 cuts the leftover slot.
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (arrival_.at(ToHash32(list[i]->Hash)).time < oldest) {
        Forget(*list[i]);
      } else if (kept++ != i) {
        list[kept - 1] = std::move(list[i]);
      }
    }
    list.resize(kept);
    it = list.empty() ? by_parent_.erase(it) : std::next(it);
  }
}

bool OrphanPool::EvictWeakerThan(const core::Block& b) {
  ByParent::iterator weakest_list;
  size_t weakest_at = 0;
  const core::Block* weakest = nullptr;
  uint64_t weakest_seq = 0;
  for (auto it = by_parent_.begin(); it != by_parent_.end(); ++it) {
    for (size_t i = 0; i < it->second.size(); ++i) {
      const core::Block& o = *it->second[i];
      // Lists are visited in map order, not arrival order, so the arrival number has to settle
      // ties on TargetBits.
      const uint64_t seq = arrival_.at(ToHash32(o.Hash)).seq;
      if (weakest == nullptr || o.TargetBits < weakest->TargetBits ||
          (o.TargetBits == weakest->TargetBits && seq < weakest_seq)) {
        weakest_list = it;
        weakest_at = i;
        weakest = &o;
        weakest_seq = seq;
      }
    }
  }
  if (weakest == nullptr || b.TargetBits <= weakest->TargetBits) return false;
  // The arrival entry goes first, because `weakest` points into a block that erasing its list slot
  // may free.
  Forget(*weakest);
  auto& list = weakest_list->second;
  list.erase(list.begin() + static_cast<ptrdiff_t>(weakest_at));
  if (list.empty()) by_parent_.erase(weakest_list);
  return true;
}

BlockPtr OrphanPool::TakeBestChild(const core::Hash32& parent_hash) {
  auto it = by_parent_.find(parent_hash);
  if (it == by_parent_.end()) return nullptr;
  auto& children = it->second;
  size_t i = BestChildIndex(children);
  // This copy keeps the block alive once its slot is overwritten. The last child fills the gap, so
  // [A, B, C] without A becomes [C, B]; choosing and evicting compare bits, hashes and arrival
  // numbers, never list position.
  BlockPtr best = children[i];
  children[i] = children.back();
  children.pop_back();
  if (children.empty()) by_parent_.erase(it);
  Forget(*best);
  return best;
}

void OrphanPool::DropOnMainChain(const std::function<bool(const core::Hash32&)>& is_main) {
  for (auto it = by_parent_.begin(); it != by_parent_.end();) {
    // A list whose parent is off the main chain is left untouched, even if is_main names one of
    // its blocks.
    if (is_main(it->first)) {
      std::vector<BlockPtr> kept;
      for (auto& o : it->second) {
        if (is_main(ToHash32(o->Hash))) {
          Forget(*o);
        } else {
          kept.push_back(std::move(o));
        }
      }
      it->second = std::move(kept);
    }
    it = it->second.empty() ? by_parent_.erase(it) : std::next(it);
  }
}

}  // namespace norv::chain
