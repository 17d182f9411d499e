// Tests of the orphan pool's part: the best child, the weakest block evicted, expiry and what
// leaves once on the main chain, with the pool's invariants checked after each step.
#include "chain/orphan_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace norv::chain {
namespace {

BlockPtr Orphan(uint8_t id, uint8_t parent, uint32_t bits) {
  auto b = std::make_shared<core::Block>();
  b->Hash.assign(32, id);
  b->PrevHash.assign(32, parent);
  b->TargetBits = bits;
  return b;
}

core::Hash32 H(uint8_t id) {
  core::Hash32 h;
  h.fill(id);
  return h;
}

// Every block in the list of its parent, each once, no empty list, and size() counting them.
void ExpectConsistent(const OrphanPool& pool, const std::set<uint8_t>& want) {
  std::set<uint8_t> seen;
  size_t n = 0;
  for (const auto& [parent, list] : pool.lists()) {
    EXPECT_FALSE(list.empty());
    for (const auto& b : list) {
      EXPECT_EQ(ToHash32(b->PrevHash), parent);
      EXPECT_TRUE(pool.Has(b->Hash));
      seen.insert(b->Hash[0]);
      ++n;
    }
  }
  EXPECT_EQ(n, pool.size());
  EXPECT_EQ(seen, want);
}

TEST(OrphanPoolTest, BestChildEvictionExpiryAndTheMainChain) {
  OrphanPool pool;
  pool.Add(Orphan(10, 1, 3), 100);
  pool.Add(Orphan(12, 1, 4), 101);
  pool.Add(Orphan(11, 1, 4), 102);  // ties with 12 on bits, smaller hash: the best child
  pool.Add(Orphan(20, 2, 2), 103);
  pool.Add(Orphan(21, 2, 2), 104);
  pool.Add(Orphan(30, 20, 5), 105);
  ExpectConsistent(pool, {10, 11, 12, 20, 21, 30});

  EXPECT_EQ(pool.TakeBestChild(H(1))->Hash[0], 11);
  EXPECT_EQ(pool.TakeBestChild(H(9)), nullptr);
  ExpectConsistent(pool, {10, 12, 20, 21, 30});

  // The weakest are the two-bit blocks; of them the first to arrive goes, and only for more bits.
  EXPECT_FALSE(pool.EvictWeakerThan(*Orphan(40, 3, 2)));
  EXPECT_TRUE(pool.EvictWeakerThan(*Orphan(40, 3, 3)));
  ExpectConsistent(pool, {10, 12, 21, 30});

  // Expiry drops those that arrived before the bound, whichever list they are in.
  pool.ExpireBefore(102);
  ExpectConsistent(pool, {21, 30});

  // In lists whose parent is on the main chain, the blocks on it leave; others stay.
  pool.Add(Orphan(22, 2, 1), 106);
  auto on_main = [](const core::Hash32& h) { return h[0] == 2 || h[0] == 21 || h[0] == 30; };
  pool.DropOnMainChain(on_main);
  ExpectConsistent(pool, {22, 30});  // 30's parent (20) is not on the main chain

  // A copy is independent (the change journal restores from one).
  OrphanPool copy = pool;
  pool.TakeBestChild(H(2));
  ExpectConsistent(copy, {22, 30});
  ExpectConsistent(pool, {30});
}

}  // namespace
}  // namespace norv::chain
