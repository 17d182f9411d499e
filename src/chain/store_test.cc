#include <gtest/gtest.h>

#include "base/file.h"
#include "base/hex.h"
#include "core/json_form.h"
#include "testing/chain_fixture.h"

namespace norv::chain {
namespace {

using testing::ChainTest;
using testing::ManualClock;
using testing::NodeConfig;
using testing::TempDir;

TEST_F(ChainTest, FreshDirectoryHoldsGenesisAndEmptyState) {
  auto entries = ListDir(blocksDir(dir_.str())).value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "00000000000000000000.json");
  EXPECT_EQ(*ReadFile(statePath(dir_.str())), "{\n  \"balances\": {},\n  \"nonces\": {}\n}");
  EXPECT_EQ(ch().Height(), 0u);
  EXPECT_EQ(HexEncode(ch().GenesisHash()), kGenesisCheckpoint);
  EXPECT_EQ(ch().Balance("nobody"), 0u);
  EXPECT_EQ(ch().Nonce("nobody"), 0u);
  // The genesis block file is the compact JSON form with an empty list.
  std::string file = *ReadFile(blockPath(dir_.str(), 0));
  EXPECT_NE(file.find(R"("Txs":[])"), std::string::npos);
  EXPECT_NE(file.back(), '\n');
}

TEST_F(ChainTest, ReopenLoadsChecksAndRebuilds) {
  Mine();
  Mine();
  std::string state_before = *ReadFile(statePath(dir_.str()));
  ASSERT_TRUE(WriteFile(statePath(dir_.str()), "{}", 0644).ok());  // rebuilt from the blocks
  ASSERT_TRUE(WriteFile(blockPath(dir_.str(), 1) + ".tmp", "torn", 0644).ok());  // ignored
  Open();
  EXPECT_EQ(ch().Height(), 2u);
  EXPECT_EQ(ch().Balance(miner_.addr), 2 * 753968253u);
  EXPECT_EQ(*ReadFile(statePath(dir_.str())), state_before);
}

TEST_F(ChainTest, SnapshotsAreCopies) {
  EXPECT_EQ(ch().BlockSnapshot(-1).error().message(), "block height out of range");
  EXPECT_EQ(ch().BlockSnapshot(1).error().message(), "block height out of range");
  core::Block g = ch().BlockSnapshot(0).value();
  EXPECT_NE(core::EncodeBlock(g).find(R"("Txs":null)"), std::string::npos);
  auto head = ch().HeadSnapshot();
  ASSERT_TRUE(head.has_value());
  head->Hash[0] ^= 1;
  head->Height = 99;
  EXPECT_EQ(HexEncode(ch().HeadSnapshot()->Hash), kGenesisCheckpoint);
  EXPECT_EQ(ch().Height(), 0u);
}

TEST(ChainOpenTest, Failures) {
  ManualClock clock;
  EXPECT_EQ(NewChain(Config{}, clock.AsClock()).error().message(), "datadir required");

  TempDir wrong_bits;
  Config cfg = NodeConfig(wrong_bits.str());
  cfg.TargetBits = 17;
  auto r = NewChain(cfg, clock.AsClock());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("genesis mismatch: got ", 0), 0u) << r.error().message();
  EXPECT_NE(r.error().message().find(std::string(" expected ") + kGenesisCheckpoint),
            std::string::npos);

  TempDir corrupt;
  ASSERT_TRUE(NewChain(NodeConfig(corrupt.str()), clock.AsClock()).ok());
  ASSERT_TRUE(WriteFile(statePath(corrupt.str()), "{not json", 0644).ok());
  EXPECT_FALSE(NewChain(NodeConfig(corrupt.str()), clock.AsClock()).ok());

  // A clock more than two hours before the genesis time: created, but not reopened.
  TempDir early;
  ManualClock early_clock(kGenesisTime - 7201);
  ASSERT_TRUE(NewChain(NodeConfig(early.str()), early_clock.AsClock()).ok());
  EXPECT_EQ(NewChain(NodeConfig(early.str()), early_clock.AsClock()).error().message(),
            "block time too far in the future");
}

TEST_F(ChainTest, MissingMiddleBlockFileAndMissingHash) {
  Mine();
  Mine();
  Mine();
  ASSERT_TRUE(RemoveFile(blockPath(dir_.str(), 1)).ok());
  auto r = NewChain(NodeConfig(dir_.str()), clock_.AsClock());
  EXPECT_EQ(r.error().message(), "non-contiguous blocks on disk at index 1, got height 2");

  core::Block b = ch().BlockSnapshot(2).value();
  b.Hash.clear();
  ASSERT_TRUE(WriteFile(blockPath(dir_.str(), 1), core::EncodeBlock(b), 0644).ok());
  r = NewChain(NodeConfig(dir_.str()), clock_.AsClock());
  EXPECT_EQ(r.error().message(), "block 00000000000000000001.json missing hash");
}

TEST_F(ChainTest, ForeignGenesisFailsItsCheckpoint) {
  core::Block g = ch().BlockSnapshot(0).value();
  g.TimeUTC += 1;
  auto h = g.ComputeHash().value();
  g.Hash.assign(h.begin(), h.end());
  ASSERT_TRUE(WriteFile(blockPath(dir_.str(), 0), core::EncodeBlock(g), 0644).ok());
  auto r = NewChain(NodeConfig(dir_.str()), clock_.AsClock());
  EXPECT_EQ(r.error().message(),
            "checkpoint mismatch at height 0: got " + HexEncode(h) + " want " + kGenesisCheckpoint);
}

// The parallel signature pass at load changes nothing about which error a stored chain reports:
// the first failing rule in block order, here a bad nonce in block 2, not the bad signature that
// block 3 holds.
TEST_F(ChainTest, ReloadReportsTheFirstErrorInBlockOrder) {
  Mine();
  const int64_t now = clock_.Unix();
  const std::string to = testing::NewKey().addr;
  std::vector<core::Transaction> txs;
  for (uint64_t n = 1; n <= 40; ++n) {
    txs.push_back(testing::SignedTransfer(miner_, to, 1, 1000, n == 40 ? 42 : n, now));
  }
  auto prefix = ch().BlocksSnapshot();
  auto b2 =
      std::make_shared<core::Block>(testing::BuildBlock(ch().Cfg, prefix, miner_.addr, txs, now));
  prefix.push_back(b2);
  core::Transaction forged = testing::SignedTransfer(miner_, to, 1, 1000, 41, now);
  forged.Sig[0] ^= 1;
  auto b3 = testing::BuildBlock(ch().Cfg, prefix, miner_.addr, {forged}, now);
  ASSERT_TRUE(ch().SaveBlockToDisk(*b2).ok());
  ASSERT_TRUE(ch().SaveBlockToDisk(b3).ok());
  auto r = NewChain(testing::NodeConfig(dir_.str()), clock_.AsClock());
  EXPECT_EQ(r.error().message(), "bad nonce");
}

// Remembered signatures are keyed by hash and signature: a block carrying a pooled transaction
// under another signature is checked again and refused.
TEST_F(ChainTest, PooledTransactionUnderAnotherSignatureIsCheckedAgain) {
  Mine();
  const int64_t now = clock_.Unix();
  core::Transaction tx = testing::SignedTransfer(miner_, testing::NewKey().addr, 1, 1000, 1, now);
  ASSERT_TRUE(ch().SubmitTx(tx).ok());
  core::Transaction resigned = tx;
  resigned.Sig[10] ^= 0x20;
  core::Block b = BuildOnHead({resigned}, now);
  EXPECT_EQ(ch().AcceptBlockFromPeer(std::make_shared<core::Block>(b)).error().message(),
            "bad signature");
  core::Block good = BuildOnHead({tx}, now);
  EXPECT_TRUE(ch().AcceptBlockFromPeer(std::make_shared<core::Block>(good)).ok());
}

}  // namespace
}  // namespace norv::chain
