/*
 * Checks the two steps that make a configuration: WithDefaults must replace unset or negative
 * fields and keep given ones, and BuiltinConfig must return its values before that filling in.
 */
#include "chain/config.h"

#include <gtest/gtest.h>

namespace norv::chain {
namespace {

TEST(ConfigTest, DefaultsFillOnlyUnsetFields) {
  Config unset;
  unset.Datadir = "d";
  Config cfg = WithDefaults(unset);
  EXPECT_EQ(cfg.Datadir, "d");
  EXPECT_EQ(cfg.BlockTimeSec, 60);
  EXPECT_EQ(cfg.NetworkID, "norv-testnet-1");
  EXPECT_EQ(cfg.TargetBits, 0u);  // never filled in
  EXPECT_EQ(cfg.RetargetInterval, 10u);
  EXPECT_EQ(cfg.MaxAdjustStep, 1u);
  EXPECT_EQ(cfg.MaxBlockTx, 1000);
  EXPECT_EQ(cfg.MaxPointer, 256);
  EXPECT_EQ(cfg.WholeBlocksKept, 128u);

  // Only the signed fields can go below zero; each must be treated as unset, not passed on as a
  // limit.
  Config below;
  below.BlockTimeSec = -5;
  below.MaxBlockTx = -1;
  below.MaxPointer = -1;
  Config negative = WithDefaults(below);
  EXPECT_EQ(negative.BlockTimeSec, 60);
  EXPECT_EQ(negative.MaxBlockTx, 1000);
  EXPECT_EQ(negative.MaxPointer, 256);

  // Each value differs from its default, so a field that was overwritten would show.
  Config given;
  given.BlockTimeSec = 5;
  given.NetworkID = "x";
  given.RetargetInterval = 3;
  given.MaxAdjustStep = 2;
  given.MaxBlockTx = 7;
  given.MaxPointer = 9;
  given.WholeBlocksKept = 4;
  Config set = WithDefaults(given);
  EXPECT_EQ(set.BlockTimeSec, 5);
  EXPECT_EQ(set.NetworkID, "x");
  EXPECT_EQ(set.RetargetInterval, 3u);
  EXPECT_EQ(set.MaxAdjustStep, 2u);
  EXPECT_EQ(set.MaxBlockTx, 7);
  EXPECT_EQ(set.MaxPointer, 9);
  EXPECT_EQ(set.WholeBlocksKept, 4u);
}

TEST(ConfigTest, BuiltinConfigOfTheNode) {
  Config cfg = BuiltinConfig("data");
  EXPECT_EQ(cfg.Datadir, "data");
  EXPECT_EQ(cfg.BlockTimeSec, 60);
  EXPECT_EQ(cfg.TargetBits, 18u);
  EXPECT_EQ(cfg.MaxBlockTx, 500);
  EXPECT_EQ(cfg.MaxPointer, 256);
  // Still empty, and the interval below still zero: the defaults have not been applied yet.
  EXPECT_EQ(cfg.NetworkID, "");
  EXPECT_EQ(cfg.RetargetInterval, 0u);
}

}  // namespace
}  // namespace norv::chain
