#include <gtest/gtest.h>

#include <thread>

#include "base/file.h"
#include "core/json_form.h"
#include "testing/chain/chain_fixture.h"

namespace norv::chain {
namespace {

using testing::ChainTest;
using testing::NewKey;
using testing::SignTransfer;
using testing::TestKey;

TEST_F(ChainTest, MinesEmptyBlockAndCreditsSubsidy) {
  BlockPtr b = Mine();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Height, 1u);
  EXPECT_TRUE(b->Txs.empty());
  EXPECT_EQ(ch().Balance(miner_.addr), 753968253u);
  EXPECT_NE(ReadFile(blockPath(dir_.str(), 1))->find(R"("Txs":[])"), std::string::npos);
  // The block passes the consensus checks against its parent.
  auto blocks = ch().BlocksSnapshot();
  EXPECT_TRUE(
      ch().ValidateBlockBasic(b.get(), blocks[0].get(), BlockSeq(std::span(blocks).first(1))).ok());
}

TEST_F(ChainTest, MinesFirstMaxBlockTxEntriesInPoolOrder) {
  Mine();
  const int64_t now = clock_.Unix();
  std::vector<TestKey> senders = FundedKeys(24, 100000);
  const std::string to = NewKey().addr;
  std::vector<core::Transaction> submitted;
  for (uint64_t n = 1; n <= 25; ++n) {
    for (const auto& k : senders) {  // interleaved senders, consecutive nonces per sender
      submitted.push_back(SignTransfer(k, to, 10, 1000, n, now).value());
      ASSERT_TRUE(ch().SubmitTx(submitted.back()).ok());
    }
  }
  ASSERT_EQ(submitted.size(), 600u);
  BlockPtr b = Mine();
  ASSERT_EQ(b->Txs.size(), 500u);
  EXPECT_TRUE(std::equal(b->Txs.begin(), b->Txs.end(), submitted.begin()));
  auto pool = ch().MempoolSnapshot();
  ASSERT_EQ(pool.size(), 100u);
  EXPECT_TRUE(std::equal(pool.begin(), pool.end(), submitted.begin() + 500));
  EXPECT_EQ(ch().Balance(miner_.addr),
            3 * 753968253u - 24 * 100000u - 24 * 1000u + 24 * 1000u + 500 * 1000u);
}

TEST_F(ChainTest, EntriesThatCannotApplyDoNotStopMiningAndAgeOut) {
  Mine();
  const int64_t now = clock_.Unix();
  constexpr uint64_t kBalance = 100000;
  std::vector<TestKey> senders = FundedKeys(21, kBalance);
  const std::string to = NewKey().addr;
  for (uint64_t n = 1; n <= 25; ++n) {
    for (const auto& k : senders) {
      ASSERT_TRUE(ch().SubmitTx(SignTransfer(k, to, 10, 1000, n, now).value()).ok());
    }
  }
  // A peer's block spends each sender's whole balance with another nonce-1 transfer: the 504
  // entries left can never apply.
  std::vector<core::Transaction> spends;
  for (const auto& k : senders) {
    spends.push_back(SignTransfer(k, NewKey().addr, kBalance - 1000, 1000, 1, now).value());
  }
  ASSERT_TRUE(
      ch().AcceptBlockFromPeer(std::make_shared<core::Block>(BuildOnHead(spends, now).value()))
          .ok());
  ASSERT_EQ(ch().MempoolLen(), 504u);

  // A transfer admitted after them is still mined.
  const auto late = SignTransfer(miner_, to, 10, 1000, ch().Nonce(miner_.addr) + 1, now).value();
  ASSERT_TRUE(ch().SubmitTx(late).ok());
  BlockPtr b = Mine();
  ASSERT_EQ(b->Txs.size(), 1u);
  EXPECT_EQ(b->Txs[0], late);
  EXPECT_EQ(ch().MempoolLen(), 504u);  // not yet too old to leave

  // Once older than the admission window, what still cannot apply leaves the pool; what applies
  // is mined whatever its age.
  const auto old_but_valid =
      SignTransfer(miner_, to, 10, 1000, ch().Nonce(miner_.addr) + 1, now).value();
  ASSERT_TRUE(ch().SubmitTx(old_but_valid).ok());
  clock_.SetUnix(now + MaxTxAgeSec + 1);
  b = Mine();
  ASSERT_EQ(b->Txs.size(), 1u);
  EXPECT_EQ(b->Txs[0], old_but_valid);
  EXPECT_EQ(ch().MempoolLen(), 0u);
}

TEST_F(ChainTest, MinedTimeNeverPrecedesParent) {
  Mine();
  // A peer's block stamped an hour ahead of this node's clock.
  core::Block ahead = BuildOnHead({}, clock_.Unix() + 3600).value();
  ASSERT_TRUE(ch().AcceptBlockFromPeer(std::make_shared<core::Block>(ahead)).ok());
  BlockPtr b = Mine();
  EXPECT_EQ(b->TimeUTC, ahead.TimeUTC);
  Open();  // the stored chain still passes every rule
  EXPECT_EQ(ch().Height(), 3u);
}

TEST_F(ChainTest, RestartsWhenTheHeadMovesDuringTheSearch) {
  core::Block peer = BuildOnHead({}, clock_.Unix()).value();
  bool fired = false;
  ch().SetAfterSearchHookForTest([&] {
    if (fired) return;
    fired = true;
    ASSERT_TRUE(ch().AcceptBlockFromPeer(std::make_shared<core::Block>(peer)).ok());
  });
  BlockPtr b = Mine();
  EXPECT_EQ(b->Height, 2u);
  EXPECT_EQ(b->PrevHash, peer.Hash);
  EXPECT_EQ(ch().Height(), 2u);
}

TEST_F(ChainTest, ConcurrentCallsMineConsecutiveHeights) {
  BlockPtr a, b;
  std::thread t1([&] { a = ch().MineOneBlock(miner_.addr).value(); });
  std::thread t2([&] { b = ch().MineOneBlock(miner_.addr).value(); });
  t1.join();
  t2.join();
  EXPECT_NE(a->Height, b->Height);
  EXPECT_EQ(std::min(a->Height, b->Height), 1u);
  EXPECT_EQ(std::max(a->Height, b->Height), 2u);
  EXPECT_EQ(ch().Height(), 2u);
}

TEST(ProofOfWorkSearchTest, FindsTheSmallestNonce) {
  // The parallel search returns what a one-by-one search from 0 returns.
  for (uint32_t bits : {8u, 12u, 14u}) {
    core::Block b;
    b.Height = 7;
    b.Miner = std::string(40, 'c');
    b.PrevHash = Bytes(32, 1);
    b.MerkleRoot = Bytes(32, 2);
    b.TargetBits = bits;
    ASSERT_TRUE(SolveProofOfWork(b).ok());
    core::Block probe = b;
    for (probe.Nonce = 0;; ++probe.Nonce) {
      if (HasLeadingZeroBits(probe.ComputeHash().value(), bits)) break;
    }
    EXPECT_EQ(b.Nonce, probe.Nonce) << bits;
    EXPECT_TRUE(HasLeadingZeroBits(b.Hash, bits));
  }
}

}  // namespace
}  // namespace norv::chain
