// The chain configuration and its defaults.
#pragma once

#include <cstdint>
#include <string>

namespace norv::chain {

// Fields left zero (or negative, where noted) are filled in by NewChain.
struct Config {
  std::string Datadir;            // required
  int64_t BlockTimeSec = 0;       // not positive: 60
  std::string NetworkID;          // empty: "norv-testnet-1"
  uint32_t TargetBits = 0;        // bits of the genesis block and block 1; never filled in
  uint64_t RetargetInterval = 0;  // 0: 10
  uint32_t MaxAdjustStep = 0;     // 0: 1
  int MaxBlockTx = 0;             // not positive: 1000
  int MaxPointer = 0;             // not positive: 256
  // The newest main-chain blocks held whole in memory; older ones are held as headers and read
  // from their files when their transactions are asked for.
  uint64_t WholeBlocksKept = 0;  // 0: 128 (more than the views show)
};

// The configuration with its zero fields filled in.
Config WithDefaults(Config cfg);

// The node's built-in configuration for a data directory, before defaults: 60-second blocks,
// 18 target bits, at most 500 transactions per block, pointers of at most 256 bytes.
Config BuiltinConfig(const std::string& datadir);

}  // namespace norv::chain
