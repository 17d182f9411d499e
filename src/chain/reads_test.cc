/*
 * Checks that single-block reads hand out copies a caller may change, while range reads share the
 * blocks of the chain by pointer. The fixture's chain starts with genesis alone, so height 1 is
 * out of range until a block is mined.
 */
#include <gtest/gtest.h>

#include "base/hex.h"
#include "core/json_form.h"
#include "testing/chain/chain_fixture.h"
#include "testing/expect_error.h"

namespace norv::chain {
namespace {

using testing::ChainTest;

TEST_F(ChainTest, SnapshotsAreCopies) {
  EXPECT_ERROR(ch().BlockSnapshot(-1), "block height out of range");
  EXPECT_ERROR(ch().BlockSnapshot(1), "block height out of range");
  core::Block g = ch().BlockSnapshot(0).value();
  EXPECT_NE(core::EncodeBlock(g).find(R"("Txs":null)"), std::string::npos);
  auto head = ch().HeadSnapshot();
  ASSERT_TRUE(head.has_value());
  // Changing the returned head must not reach the chain, which the second snapshot and Height then
  // confirm.
  head->Hash[0] ^= 1;
  head->Height = 99;
  EXPECT_EQ(HexEncode(ch().HeadSnapshot()->Hash), kGenesisCheckpoint);
  EXPECT_EQ(ch().Height(), 0u);
}

TEST_F(ChainTest, BlockRangeSharesTheMainChainBlocksThatExist) {
  Mine();
  Mine();
  auto all = ch().BlocksSnapshot();
  auto range = ch().BlockRange(1, 5);
  ASSERT_EQ(range.size(), 2u);
  // Comparing pointers shows that both reads return the same object and not an equal copy.
  EXPECT_EQ(range[0].get(), all[1].get());
  EXPECT_EQ(range[1].get(), all[2].get());
  EXPECT_TRUE(ch().BlockRange(3, 9).empty());
  EXPECT_TRUE(ch().BlockRange(2, 1).empty());
  auto summary = ch().HeadSummary();
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->height, 2u);
  EXPECT_EQ(summary->hash, all[2]->Hash);
}

}  // namespace
}  // namespace norv::chain
