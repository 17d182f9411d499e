// Tests of the main chain's old blocks, held as headers in memory and read from their files
// whenever their transactions are asked for: every read, a reorganisation that takes them off the
// chain, and a reopening.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/hex.h"
#include "testing/chain/peer_blocks.h"

namespace norv::chain {
namespace {

using testing::NewKey;
using testing::SignTransfer;

class OldBlocksTest : public testing::PeerBlockTest {
 protected:
  void SetUp() override {
    whole_blocks_kept_ = 2;
    PeerBlockTest::SetUp();
  }
  // Block 1, block 2 funding a sender, then `blocks` more, the first carrying its transfer.
  struct Transfer {
    testing::TestKey sender;
    std::string to;
    core::Transaction tx;
    std::vector<BlockPtr> mined;  // the blocks after the funding one
  };
  Transfer MineTransfer(int blocks) {
    Mine();
    Transfer t{FundedKeys(1, 100000)[0], NewKey().addr, {}, {}};
    t.tx = SignTransfer(t.sender, t.to, 500, 1000, 1, clock_.Unix()).value();
    EXPECT_TRUE(ch().SubmitTx(t.tx).ok());
    for (int i = 0; i < blocks; ++i) t.mined.push_back(Mine());
    return t;
  }
};

std::vector<size_t> TxCounts(const std::vector<BlockPtr>& blocks) {
  std::vector<size_t> out;
  for (const auto& b : blocks) out.push_back(b->Txs.size());
  return out;
}

TEST_F(OldBlocksTest, ReadsFindTheTransactionsOfBlocksHeldAsHeaders) {
  const auto [sender, to, tx, mined] = MineTransfer(5);  // 3 (the transfer) .. 7
  const std::string hash = HexEncode(tx.Hash().value());
  ASSERT_EQ(ch().Height(), 7u);

  // A file that no longer holds its block is refused, not believed.
  core::Block moved = *mined[2];  // block 5 in block 3's file
  moved.Height = 3;
  ASSERT_TRUE(ch().SaveBlockToDisk(moved).ok());
  EXPECT_FALSE(ch().BlockSnapshot(3).ok());
  EXPECT_FALSE(ch().FindConfirmedTx(HexEncode(tx.Hash().value())).has_value());
  // Nor a file of the block whose transactions were edited (its header and hash kept).
  core::Block edited = *mined[0];
  edited.Txs[0].Amount = 501;
  ASSERT_TRUE(ch().SaveBlockToDisk(edited).ok());
  EXPECT_THAT(ch().BlockSnapshot(3).error().message(),
              ::testing::EndsWith("00000000000000000003.json is damaged: merkle root mismatch"));
  Status damaged = Ok();
  EXPECT_FALSE(ch().FindConfirmedTx(hash, &damaged).has_value());
  EXPECT_TRUE(damaged.error().Is(kBlockFileDamaged));
  damaged = Ok();
  EXPECT_TRUE(ch().AddressTxs(to, 0, 10, nullptr, &damaged).empty());
  EXPECT_TRUE(damaged.error().Is(kBlockFileDamaged));
  edited = *mined[0];
  edited.TimeUTC += 1;
  ASSERT_TRUE(ch().SaveBlockToDisk(edited).ok());
  EXPECT_THAT(ch().BlockSnapshot(3).error().message(),
              ::testing::EndsWith("is damaged: header differs from the chain's"));
  ASSERT_TRUE(ch().SaveBlockToDisk(*mined[0]).ok());

  // Blocks below the two kept whole are held as headers: each read goes to their files.
  EXPECT_TRUE(ch().TipSnapshot(8).recent[3]->Txs.empty());  // a header, as documented
  ASSERT_TRUE(ch().FindConfirmedTx(hash).has_value());
  EXPECT_EQ(ch().FindConfirmedTx(hash)->tx, tx);
  EXPECT_EQ(ch().LocateConfirmedTx(hash)->ref.tx(), tx);
  const auto rows = ch().AddressTxs(to);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tx(), tx);
  EXPECT_EQ(rows[0].height(), 3u);
  size_t total =
      0;  // the sender's: its funding (block 2), then the transfer; the page is the second
  const auto page = ch().AddressTxs(sender.addr, 1, 5, &total);
  EXPECT_EQ(total, 2u);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].tx(), tx);
  EXPECT_EQ(ch().BlockSnapshot(3)->Txs, std::vector<core::Transaction>{tx});
  EXPECT_EQ(TxCounts(ch().BlockRange(1, 7)), (std::vector<size_t>{0, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(TxCounts(ch().BlocksSnapshot()), (std::vector<size_t>{0, 0, 1, 1, 0, 0, 0, 0}));
  std::vector<uint32_t> summary_txs;
  for (const auto& s : ch().BlockSummaries(0, 7)) summary_txs.push_back(s.txs);
  EXPECT_EQ(summary_txs, (std::vector<uint32_t>{0, 0, 1, 1, 0, 0, 0, 0}));
}

TEST_F(OldBlocksTest, AReorganisationTakesOldBlocksOffWhole) {
  const auto [sender, to, tx, mined] = MineTransfer(4);  // 3 (the transfer) .. 6
  ASSERT_EQ(ch().MempoolLen(), 0u);

  // A longer branch from height 2 without the transfer: the switch takes blocks 3 to 6 off, two
  // of them held as headers.
  std::vector<BlockPtr> branch = ch().BlockRange(0, 2);
  for (int i = 0; i < 5; ++i) {
    BlockPtr b = Build(branch, clock_.Unix());
    (void)Accept(b);
    branch = Extend(branch, b);
  }
  ASSERT_EQ(ch().Height(), 7u);
  EXPECT_EQ(ch().BlocksSnapshot().back()->Hash, branch.back()->Hash);
  // The transfer left the indexes and went back to the pool.
  const std::string hash = HexEncode(tx.Hash().value());
  EXPECT_FALSE(ch().FindConfirmedTx(hash).has_value());
  EXPECT_TRUE(ch().AddressTxs(to).empty());
  EXPECT_TRUE(ch().PoolHas(hash));
  EXPECT_EQ(ch().Balance(to), 0u);

  // Reopened, the chain is the branch, its old blocks again held as headers and read back.
  Open();
  EXPECT_EQ(ch().Height(), 7u);
  EXPECT_EQ(ch().BlockSnapshot(3)->Hash, branch[3]->Hash);
  EXPECT_EQ(ch().Balance(sender.addr), 100000u);
}

}  // namespace
}  // namespace norv::chain
