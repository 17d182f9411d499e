// The chain configuration's defaults and the node's built-in configuration.
#include "chain/config.h"

namespace norv::chain {

// Works on its own copy, so the caller's configuration stays as it was; filling in twice gives the
// same result as once.
Config WithDefaults(Config cfg) {
  if (cfg.MaxBlockTx <= 0) cfg.MaxBlockTx = 1000;
  if (cfg.MaxPointer <= 0) cfg.MaxPointer = 256;
  if (cfg.BlockTimeSec <= 0) cfg.BlockTimeSec = 60;
  if (cfg.NetworkID.empty()) cfg.NetworkID = "norv-testnet-1";
  if (cfg.RetargetInterval == 0) cfg.RetargetInterval = 10;
  if (cfg.MaxAdjustStep == 0) cfg.MaxAdjustStep = 1;
  if (cfg.WholeBlocksKept == 0) cfg.WholeBlocksKept = 128;
  return cfg;
}

// Fields not set here stay zero or empty for WithDefaults, which keeps the 500 because it is
// positive.
Config BuiltinConfig(const std::string& datadir) {
  Config cfg;
  cfg.Datadir = datadir;
  cfg.BlockTimeSec = 60;
  cfg.TargetBits = 18;
  cfg.MaxBlockTx = 500;
  cfg.MaxPointer = 256;
  return cfg;
}

}  // namespace norv::chain
