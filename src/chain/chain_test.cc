// Opening a chain: genesis in a fresh directory and what stops an opening.
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/hex.h"
#include "core/json_form.h"
#include "testing/chain/chain_fixture.h"
#include "testing/expect_error.h"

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
  // Genesis credits nobody, so both maps are empty; the text is compared whole, so a change of
  // indentation or key order fails here too.
  EXPECT_EQ(*ReadFile(statePath(dir_.str())), "{\n  \"balances\": {},\n  \"nonces\": {}\n}");
  EXPECT_EQ(ch().Height(), 0u);
  EXPECT_EQ(HexEncode(ch().GenesisHash()), kGenesisCheckpoint);
  // An address the state has never seen reads as zero rather than as an error.
  EXPECT_EQ(ch().Balance("nobody"), 0u);
  EXPECT_EQ(ch().Nonce("nobody"), 0u);
  // The genesis block file is the compact JSON form with an empty list.
  std::string file = *ReadFile(blockPath(dir_.str(), 0));
  EXPECT_NE(file.find(R"("Txs":[])"), std::string::npos);
  EXPECT_NE(file.back(), '\n');
}

TEST(ChainOpenTest, Failures) {
  ManualClock clock(testing::kChainTestUnix);
  EXPECT_ERROR(NewChain(Config{}, clock.AsClock()), "datadir required");

  TempDir wrong_bits;
  Config cfg = NodeConfig(wrong_bits.str());
  // The genesis block takes its bits from the configuration, so another value gives another hash,
  // and the opening stops before it accepts a chain with a foreign first block.
  cfg.TargetBits = 17;
  auto r = NewChain(cfg, clock.AsClock());
  ASSERT_FALSE(r.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix check;
  // the computed hash that follows is left open.
  EXPECT_EQ(r.error().message().rfind("genesis mismatch: got ", 0), 0u) << r.error().message();
  EXPECT_NE(r.error().message().find(std::string(" expected ") + kGenesisCheckpoint),
            std::string::npos);

  TempDir corrupt;
  // The first opening must succeed, so that the damaged state file is the only thing that can stop
  // the second.
  ASSERT_TRUE(NewChain(NodeConfig(corrupt.str()), clock.AsClock()).ok());
  ASSERT_TRUE(WriteFile(statePath(corrupt.str()), "{not json", 0644).ok());
  EXPECT_FALSE(NewChain(NodeConfig(corrupt.str()), clock.AsClock()).ok());

  // A clock more than two hours before the genesis time: created, but not reopened.
  TempDir early;
  // 7201 is 2 * 3600 + 1, one second past the two hours allowed.
  ManualClock early_clock(kGenesisTime - 7201);
  ASSERT_TRUE(NewChain(NodeConfig(early.str()), early_clock.AsClock()).ok());
  EXPECT_ERROR(NewChain(NodeConfig(early.str()), early_clock.AsClock()),
               blockPath(early.str(), 0) + ": block time too far in the future");
}

TEST_F(ChainTest, ForeignGenesisFailsItsCheckpoint) {
  core::Block g = ch().BlockSnapshot(0).value();
  // One second is enough to change the hash. It is recomputed and stored below so that the block
  // agrees with itself and the checkpoint is what rejects it.
  g.TimeUTC += 1;
  auto h = g.ComputeHash().value();
  g.Hash.assign(h.begin(), h.end());
  ASSERT_TRUE(WriteFile(blockPath(dir_.str(), 0), core::EncodeBlock(g), 0644).ok());
  auto r = NewChain(NodeConfig(dir_.str()), clock_.AsClock());
  EXPECT_ERROR(r, blockPath(dir_.str(), 0) + ": checkpoint mismatch at height 0: got " +
                      HexEncode(h) + " want " + kGenesisCheckpoint);
}

}  // namespace
}  // namespace norv::chain
