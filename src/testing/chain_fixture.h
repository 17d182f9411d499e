// Fixtures for tests of the chain engine and above: a settable clock, keys, signed transactions,
// solved blocks, and a chain in a temporary data directory.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "chain/chain.h"
#include "chain/params.h"
#include "core/keys.h"
#include "core/types.h"
#include "testing/temp_dir.h"

namespace norv::testing {

// A clock that stands still until set. Thread-safe.
class ManualClock {
 public:
  explicit ManualClock(int64_t unix_seconds = chain::kGenesisTime + 3600)
      : ns_(unix_seconds * 1'000'000'000) {}
  void SetUnix(int64_t s) { ns_ = s * 1'000'000'000; }
  void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
  int64_t Unix() const { return ns_ / 1'000'000'000; }
  Clock AsClock() const {
    return [this] { return TimePoint(std::chrono::nanoseconds(ns_.load())); };
  }

 private:
  std::atomic<int64_t> ns_;
};

struct TestKey {
  core::KeyPair key;
  std::string addr;
};
TestKey NewKey();

core::Transaction SignedTransfer(const TestKey& from, const std::string& to, uint64_t amount,
                                 uint64_t fee, uint64_t nonce, int64_t time);
core::Transaction SignedProof(const TestKey& from, uint64_t fee, uint64_t nonce, int64_t time,
                              std::string pointer = "");

// Builds a solved block on top of prefix.back() (prefix = genesis .. parent) with the target bits
// the rules ask for, the given miner, transactions and time.
core::Block BuildBlock(const chain::Config& cfg, const std::vector<chain::BlockPtr>& prefix,
                       const std::string& miner, std::vector<core::Transaction> txs, int64_t time);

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
  // Builds a block on the current main chain head.
  core::Block BuildOnHead(std::vector<core::Transaction> txs, int64_t time);

  TempDir dir_;
  ManualClock clock_;
  TestKey miner_ = NewKey();
  std::unique_ptr<chain::Chain> chain_;
};

}  // namespace norv::testing
