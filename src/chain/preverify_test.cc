#include <gtest/gtest.h>

#include "testing/chain/chain_fixture.h"
#include "testing/expect_error.h"

namespace norv::chain {
namespace {

using testing::ChainTest;
using testing::NewKey;
using testing::SignTransfer;

// The parallel signature pass at load changes nothing about which error a stored chain reports:
// the first failing rule in block order, here a bad nonce in block 2, not the bad signature that
// block 3 holds.
TEST_F(ChainTest, ReloadReportsTheFirstErrorInBlockOrder) {
  Mine();
  const int64_t now = clock_.Unix();
  const std::string to = testing::NewKey().addr;
  std::vector<core::Transaction> txs;
  for (uint64_t n = 1; n <= 40; ++n) {
    txs.push_back(testing::SignTransfer(miner_, to, 1, 1000, n == 40 ? 42 : n, now).value());
  }
  auto prefix = ch().BlocksSnapshot();
  auto b2 = std::make_shared<core::Block>(
      testing::BuildBlock(ch().Cfg, prefix, miner_.addr, txs, now).value());
  prefix.push_back(b2);
  core::Transaction forged = testing::SignTransfer(miner_, to, 1, 1000, 41, now).value();
  forged.Sig[0] ^= 1;
  auto b3 = testing::BuildBlock(ch().Cfg, prefix, miner_.addr, {forged}, now).value();
  ASSERT_TRUE(ch().SaveBlockToDisk(*b2).ok());
  ASSERT_TRUE(ch().SaveBlockToDisk(b3).ok());
  auto r = NewChain(testing::NodeConfig(dir_.str()), clock_.AsClock());
  EXPECT_ERROR(r, blockPath(dir_.str(), 2) + ": bad nonce");  // b2, not b3
}

// A large block from a peer has its signatures checked on all cores before the lock; the outcome
// is the one of the plain checks, a forged signature included.
TEST_F(ChainTest, LargePeerBlockIsCheckedLikeAnyOther) {
  Mine();
  const int64_t now = clock_.Unix();
  std::vector<testing::TestKey> senders = FundedKeys(4, 100000);
  const std::string to = NewKey().addr;
  std::vector<core::Transaction> txs;
  for (uint64_t n = 1; n <= 25; ++n) {
    for (const auto& k : senders) txs.push_back(SignTransfer(k, to, 10, 1000, n, now).value());
  }
  std::vector<core::Transaction> forged_txs = txs;
  forged_txs[70].Sig[3] ^= 1;
  core::Block forged = BuildOnHead(forged_txs, now).value();
  EXPECT_ERROR(ch().AcceptBlockFromPeer(std::make_shared<core::Block>(forged)), "bad signature");
  core::Block good = BuildOnHead(txs, now).value();
  ASSERT_TRUE(ch().AcceptBlockFromPeer(std::make_shared<core::Block>(good)).ok());
  EXPECT_EQ(ch().Balance(to), 1000u);
  EXPECT_EQ(ch().Height(), 3u);
}

}  // namespace
}  // namespace norv::chain
