#include <gtest/gtest.h>

#include "base/file.h"
#include "base/hex.h"
#include "core/json_form.h"
#include "testing/chain/chain_fixture.h"
#include "testing/expect_error.h"

namespace norv::chain {
namespace {

using testing::ChainTest;
using testing::NodeConfig;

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

TEST_F(ChainTest, MissingMiddleBlockFileAndMissingHash) {
  Mine();
  Mine();
  Mine();
  ASSERT_TRUE(RemoveFile(blockPath(dir_.str(), 1)).ok());
  auto r = NewChain(NodeConfig(dir_.str()), clock_.AsClock());
  EXPECT_ERROR(r, "non-contiguous blocks on disk at index 1, got height 2");

  core::Block b = ch().BlockSnapshot(2).value();
  b.Hash.clear();
  ASSERT_TRUE(WriteFile(blockPath(dir_.str(), 1), core::EncodeBlock(b), 0644).ok());
  r = NewChain(NodeConfig(dir_.str()), clock_.AsClock());
  EXPECT_ERROR(r, "block 00000000000000000001.json missing hash");
}

}  // namespace
}  // namespace norv::chain
