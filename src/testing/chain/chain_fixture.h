// Fixtures for tests of the chain engine and above: blocks built on a chain, the node's
// configuration, and a chain in a temporary data directory with a settable clock.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "chain/chain.h"
#include "chain/params.h"
#include "core/types.h"
#include "testing/core/records.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace norv::testing {

// An hour after the genesis block: the time a chain fixture's clock starts at.
inline constexpr int64_t kChainTestUnix = chain::kGenesisTime + 3600;

// A solved block on top of prefix.back() (prefix = genesis .. parent) with the target bits the
// rules ask for, the given miner, transactions and time; or the first encoding error.
Result<core::Block> BuildBlock(const chain::Config& cfg, const std::vector<chain::BlockPtr>& prefix,
                               const std::string& miner, std::vector<core::Transaction> txs,
                               int64_t time);

// A block of this height with no transactions and no proof of work, its hash 32 bytes of `tag`
// and its parent's hash zeros: for the parts that keep blocks without checking them.
chain::BlockPtr TaggedBlock(uint64_t height, uint8_t tag);

// The built-in configuration of the node (before defaults) for a data directory.
chain::Config NodeConfig(const std::string& datadir);

// A chain in a fresh temporary directory with a settable clock.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void Open();
  chain::Chain& ch() { return *chain_; }
  // Mines a block with the miner key; fails the test on error.
  chain::BlockPtr Mine();
  // Funds each key with `amount` from the miner key, 25 transfers per mined block.
  void Fund(const std::vector<TestKey>& keys, uint64_t amount);
  // n new keys, each funded with `amount`.
  std::vector<TestKey> FundedKeys(size_t n, uint64_t amount);
  // Builds a block on the current main chain head (a new key mines it).
  Result<core::Block> BuildOnHead(std::vector<core::Transaction> txs, int64_t time);

  TempDir dir_;
  // The chain's Config.WholeBlocksKept when Open is called (0: the default).
  uint64_t whole_blocks_kept_ = 0;
  ManualClock clock_{kChainTestUnix};
  TestKey miner_ = NewKey();
  std::unique_ptr<chain::Chain> chain_;
};

}  // namespace norv::testing
