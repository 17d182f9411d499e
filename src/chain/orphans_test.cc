// Tests of the orphan pool: its checks on entry, its bound, expiry and what it does not keep.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "testing/chain/peer_blocks.h"
#include "testing/expect_error.h"

namespace norv::chain {
namespace {

using testing::NewKey;

class OrphanTest : public testing::PeerBlockTest {};

TEST_F(OrphanTest, MainChainBlockTakesNoOrphanSlot) {
  Mine();
  Mine();
  // Re-posting a block the main chain holds keeps the answer but stores nothing.
  EXPECT_TRUE(IsOrphan(Accept(ch().BlocksSnapshot()[1])));
  EXPECT_TRUE(IsOrphan(Accept(ch().BlocksSnapshot()[1])));
  EXPECT_EQ(ch().OrphanPoolLen(), 0u);
  EXPECT_EQ(ch().Height(), 2u);
}

TEST_F(OrphanTest, FullPoolMakesRoomForHeavierBlocksWeakestAndOldestFirst) {
  FillOrphanPool(/*first_bits=*/2);
  const BlockPtr oldest_one_bit = Loose(101, 1, 1);  // the second stored, same bytes
  // A heavier branch arriving child-first still connects.
  BlockPtr b1 = Build(genesis(), t0 + 1);
  BlockPtr b2 = Build(Extend(genesis(), b1), t0 + 2);
  EXPECT_TRUE(IsOrphan(Accept(b2)));
  EXPECT_EQ(ch().OrphanPoolLen(), 256u);
  EXPECT_TRUE(Accept(b1).ok());
  EXPECT_EQ(ch().Height(), 2u);
  EXPECT_EQ(ch().OrphanPoolLen(), 255u);
  ASSERT_TRUE(IsOrphan(Accept(Loose(99, 1, 200))));

  // The weakest went, oldest first: the two-bit block stayed, the oldest one-bit block did not.
  EXPECT_ERROR(Accept(Loose(100, 2, 0)), "duplicate orphan");
  EXPECT_ERROR(Accept(oldest_one_bit), "too many orphans");  // no more work
  EXPECT_ERROR(Accept(Loose(102, 1, 2)), "duplicate orphan");
  EXPECT_TRUE(IsOrphan(Accept(Loose(7, 3, 7))));  // more work than the weakest: replaces it
  EXPECT_ERROR(Accept(Loose(102, 1, 2)), "too many orphans");
}

TEST_F(OrphanTest, OrphansExpireAfterAnHourOnTheChainClock) {
  ASSERT_TRUE(IsOrphan(Accept(Loose(5, 1, 1))));
  clock_.Advance(std::chrono::seconds(3600));
  ASSERT_TRUE(IsOrphan(Accept(Loose(5, 1, 2))));
  EXPECT_EQ(ch().OrphanPoolLen(), 2u);
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(IsOrphan(Accept(Loose(5, 1, 3))));
  EXPECT_EQ(ch().OrphanPoolLen(), 2u);  // the first is gone
  EXPECT_TRUE(IsOrphan(Accept(Loose(5, 1, 1))));
}

// A peer can post another body under a real block's header, and so under its hash: other
// transactions, one of them repeated (an odd last entry pairs with itself, so [a, b, c] and
// [a, b, c, c] share a Merkle root), or a signature changed (signatures are outside the hashes).
// Such a body must not take the real block's place, at the head or in the pool: the real one would
// be refused as a duplicate orphan and the heavier branch through it could never win.
TEST_F(OrphanTest, CopiedBodiesUnderARealHashAreNotKept) {
  Mine();
  const testing::TestKey key = FundedKeys(1, 1'000'000)[0];
  const auto main = ch().BlocksSnapshot();
  const int64_t t = clock_.Unix();
  std::vector<core::Transaction> txs;
  for (uint64_t nonce = 1; nonce <= 3; ++nonce) {
    txs.push_back(testing::SignTransfer(key, NewKey().addr, 5, 1000, nonce, t).value());
  }
  auto copies_of = [&](const BlockPtr& real) {
    std::vector<core::Block> out(3, *real);
    out[0].Txs.push_back(txs[2]);                                         // [a, b, c, c]
    out[1].Txs.back().Sig[0] ^= 1;                                        // c's signature changed
    out[2].Txs.push_back(testing::SignProof(NewKey(), 0, 1, t).value());  // another list
    for (const auto& c : out) EXPECT_EQ(c.ComputeHash().value(), real->ComputeHash().value());
    return out;
  };

  // At the head: each copy is refused by its rule, the real block is then taken.
  BlockPtr a1 = Build(main, t, txs);
  const char* at_head[] = {"repeated transaction in block", "bad signature",
                           "merkle root mismatch"};
  auto copies = copies_of(a1);
  for (size_t i = 0; i < copies.size(); ++i) {
    EXPECT_ERROR(Accept(std::make_shared<core::Block>(copies[i])), at_head[i]);
  }
  ASSERT_TRUE(Accept(a1).ok());

  // A heavier branch b1 <- b2 whose tip arrives first: copies of b2 are not kept, and the branch
  // is taken once its blocks arrive.
  BlockPtr b1 = Build(main, t + 1);
  BlockPtr b2 = Build(Extend(main, b1), t + 2, txs);
  const char* in_pool[] = {"orphan has a repeated transaction", "orphan tx 2: bad signature",
                           "orphan merkle root mismatch"};
  copies = copies_of(b2);
  for (size_t i = 0; i < copies.size(); ++i) {
    EXPECT_ERROR(Accept(std::make_shared<core::Block>(copies[i])), in_pool[i]);
  }
  EXPECT_EQ(ch().OrphanPoolLen(), 0u);
  EXPECT_TRUE(IsOrphan(Accept(b2)));
  EXPECT_TRUE(IsOrphan(Accept(b1)));  // the branch outweighs the main chain: it is taken
  EXPECT_EQ(ch().Height(), main.size() + 1);
  EXPECT_EQ(ch().BlocksSnapshot().back()->Hash, b2->Hash);
}

TEST_F(OrphanTest, OrphanPoolRefusals) {
  Mine();
  auto blocks = ch().BlocksSnapshot();
  // A block at an existing height on its main-chain parent: stored, nothing changes.
  BlockPtr side = Build(std::vector<BlockPtr>(blocks.begin(), blocks.begin() + 1), t0 + 5);
  EXPECT_TRUE(IsOrphan(Accept(side)));
  EXPECT_EQ(ch().Height(), 1u);
  EXPECT_ERROR(Accept(side), "duplicate orphan");

  // Parent on the main chain but the block breaks a basic rule: refused and not stored.
  core::Block bad = *Build(std::vector<BlockPtr>(blocks.begin(), blocks.begin() + 1), t0 + 6);
  bad.MerkleRoot[0] ^= 1;
  ASSERT_TRUE(SolveProofOfWork(bad).ok());
  EXPECT_ERROR(Accept(std::make_shared<core::Block>(bad)), "merkle root mismatch");

  auto loose = [](uint64_t height, uint32_t bits, uint8_t seed) {
    return *Loose(height, bits, seed);
  };
  struct Case {
    std::function<void(core::Block&)> change;
    const char* want;
  };
  const Case cases[] = {
      {[](core::Block& b) { b.Height = 0; }, "genesis cannot be stored as orphan"},
      {[](core::Block& b) { b.Hash.resize(31); }, "orphan hash must be 32 bytes"},
      {[](core::Block& b) { b.PrevHash.resize(31); }, "orphan prev hash must be 32 bytes"},
      {[](core::Block& b) { b.TargetBits = 0; }, "invalid orphan target bits: 0"},
      {[](core::Block& b) { b.TargetBits = 300; }, "invalid orphan target bits: 300"},
      {[](core::Block& b) {
         b.TargetBits = 256;
         auto h = b.ComputeHash().value();
         b.Hash.assign(h.begin(), h.end());
       },
       "orphan has invalid proof of work"},
      {[](core::Block& b) { b.Txs.resize(501); },
       "orphan has too many transactions: got 501 maximum 500"},
      {[](core::Block& b) { b.Miner = std::string(65536, 'a'); },
       "compute orphan hash: miner string too long"},
      {[](core::Block& b) { b.Nonce++; }, "orphan block hash mismatch"},
  };
  for (const auto& c : cases) {
    core::Block b = loose(50, 1, 9);
    c.change(b);
    EXPECT_ERROR(Accept(std::make_shared<core::Block>(b)), c.want);
  }
  EXPECT_EQ(ch().OrphanPoolLen(), 1u);
  FillOrphanPool();
  EXPECT_ERROR(Accept(Loose(51, 1, 1)), "too many orphans");
}

}  // namespace
}  // namespace norv::chain
