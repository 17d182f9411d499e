// Tests of the pool's part: its indexes answer what a walk of its entries answers, through adds,
// retains and a take.
#include "chain/tx_pool.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "chain/rules.h"

namespace norv::chain {
namespace {

PoolEntry Entry(uint8_t id, std::string sender, core::TxType type, uint64_t amount, uint64_t fee,
                uint8_t digest = 0) {
  PoolEntry e;
  e.tx.Type = type;
  e.tx.Amount = amount;
  e.tx.Fee = fee;
  if (type == core::TxProofCommit) e.tx.ProofHash.assign(32, digest);
  e.hash.fill(id);
  e.sender = std::move(sender);
  return e;
}

// Compares every index with a walk of the entries.
void ExpectIndexesMatchEntries(const TxPool& pool, const std::vector<core::Hash32>& absent) {
  std::map<std::string, TxPool::Pending> pending;
  std::map<core::Hash32, std::vector<const PoolEntry*>> proofs;
  for (const PoolEntry& e : pool.entries()) {
    EXPECT_TRUE(pool.Has(e.hash));
    TxPool::Pending& p = pending[e.sender];
    p.count++;
    if (__builtin_add_overflow(p.reserved, PendingCost(e.tx), &p.reserved)) p.overflow = true;
    if (auto d = ProofDigest(e.tx)) proofs[*d].push_back(&e);
  }
  for (const auto& h : absent) EXPECT_FALSE(pool.Has(h));
  for (const auto& [sender, want] : pending) {
    const TxPool::Pending got = pool.PendingOf(sender);
    EXPECT_EQ(got.count, want.count) << sender;
    EXPECT_EQ(got.reserved, want.reserved) << sender;
    EXPECT_EQ(got.overflow, want.overflow) << sender;
  }
  EXPECT_EQ(pool.PendingOf("nobody").count, 0);
  for (const uint8_t d : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
    core::Hash32 digest;
    digest.fill(d);
    EXPECT_EQ(pool.ProofsOf(digest), proofs[digest]) << int(d);
  }
}

TEST(TxPoolTest, IndexesFollowTheEntriesThroughEveryChange) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  TxPool pool;
  pool.Add(Entry(1, "a", core::TxTransfer, 100, 5));
  pool.Add(Entry(2, "a", core::TxProofCommit, 0, 7, /*digest=*/1));
  pool.Add(Entry(3, "b", core::TxProofCommit, 0, 9, /*digest=*/1));
  pool.Add(Entry(4, "c", core::TxTransfer, kMax - 10, 10));
  pool.Add(Entry(5, "c", core::TxTransfer, 1, 1));  // c's reserved sum passes 2^64 - 1
  pool.Add(Entry(6, "b", core::TxProofCommit, 0, 3, /*digest=*/2));
  ASSERT_EQ(pool.size(), 6u);
  EXPECT_TRUE(pool.PendingOf("c").overflow);
  EXPECT_EQ(pool.PendingOf("a").reserved, 112u);
  ExpectIndexesMatchEntries(pool, {});

  // Retain keeps the order of the rest and their positions in the digest index.
  core::Hash32 h1, h4;
  h1.fill(1);
  h4.fill(4);
  pool.Retain([](const PoolEntry& e) { return e.hash[0] != 1 && e.hash[0] != 4; });
  std::vector<uint8_t> order;
  for (const auto& e : pool.entries()) order.push_back(e.hash[0]);
  EXPECT_EQ(order, (std::vector<uint8_t>{2, 3, 5, 6}));
  EXPECT_FALSE(pool.PendingOf("c").overflow);
  ExpectIndexesMatchEntries(pool, {h1, h4});

  // TakeAll empties every index; what is added after starts from nothing.
  std::vector<PoolEntry> taken = pool.TakeAll();
  EXPECT_EQ(taken.size(), 4u);
  EXPECT_TRUE(pool.empty());
  pool.Add(std::move(taken[3]));
  ExpectIndexesMatchEntries(pool, {h1, h4, taken[0].hash});
  EXPECT_EQ(pool.PendingOf("b").count, 1);
  EXPECT_EQ(pool.PendingOf("a").count, 0);
}

}  // namespace
}  // namespace norv::chain
