// Tests of the main chain's indexes as a part: blocks joining and leaving at the top, against a
// walk of the blocks indexed.
#include "chain/chain_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "chain/rules.h"
#include "testing/core/records.h"

namespace norv::chain {
namespace {

using testing::NewKey;
using testing::SignProof;
using testing::SignTransfer;

core::Block Block(uint64_t height, uint32_t bits, std::vector<core::Transaction> txs) {
  core::Block b;
  b.Height = height;
  b.TargetBits = bits;
  b.Hash.assign(32, static_cast<uint8_t>(height + 1));
  b.Txs = std::move(txs);
  return b;
}

void ExpectMatchesWalk(const ChainIndex& index, const std::vector<core::Block>& blocks) {
  ASSERT_EQ(index.size(), blocks.size());
  Work work = 0;
  std::map<std::string, std::vector<ChainIndex::TxPos>> by_addr;
  std::map<std::string, std::vector<uint64_t>> by_miner;
  for (const auto& b : blocks) {
    if (b.Height != 0) work += Work(1) << b.TargetBits;
    if (b.Height != 0 && !b.Miner.empty()) by_miner[b.Miner].push_back(b.Height);
    uint64_t fees = 0;
    for (const auto& tx : b.Txs) fees += tx.Fee;
    EXPECT_EQ(index.FeesAt(b.Height), fees);
    EXPECT_EQ(index.WorkThrough(b.Height), work);
    EXPECT_EQ(index.HeightOf(b.Hash), b.Height);
    for (uint32_t i = 0; i < b.Txs.size(); ++i) {
      const auto& tx = b.Txs[i];
      const ChainIndex::TxPos pos{b.Height, i};
      const auto candidates = index.TxCandidates(tx.Hash().value());
      EXPECT_NE(std::find(candidates.begin(), candidates.end(), pos), candidates.end());
      const std::string from = tx.FromAddress().value();
      by_addr[from].push_back(pos);
      if (!tx.To.empty() && tx.To != from) by_addr[tx.To].push_back(pos);
    }
  }
  EXPECT_EQ(index.TotalWork(), work);
  for (const auto& [addr, want] : by_addr) {
    const auto got = index.OfAddress(addr);
    EXPECT_EQ(std::vector<ChainIndex::TxPos>(got.begin(), got.end()), want) << addr;
  }
  for (const auto& [miner, want] : by_miner) {
    const auto got = index.MinedBy(miner);
    EXPECT_EQ(std::vector<uint64_t>(got.begin(), got.end()), want) << miner;
  }
}

TEST(ChainIndexTest, BlocksJoinAndLeaveAtTheTop) {
  const auto a = NewKey(), b = NewKey();
  const int64_t t = testing::kGenesisUnix;
  std::vector<core::Block> blocks = {Block(0, 18, {})};
  blocks.push_back(
      Block(1, 3, {SignTransfer(a, b.addr, 5, 1, 1, t).value(), SignProof(a, 1, 2, t).value()}));
  blocks.push_back(Block(2, 4,
                         {SignTransfer(b, b.addr, 1, 1, 1, t).value(),  // to oneself
                          SignProof(b, 1, 2, t).value()}));
  blocks[0].Miner = a.addr;  // genesis pays nobody: never listed
  blocks[1].Miner = a.addr;
  blocks[2].Miner = a.addr;
  ChainIndex index;
  for (const auto& blk : blocks) index.Append(blk);
  ExpectMatchesWalk(index, blocks);
  EXPECT_EQ(index.OfAddress(b.addr).size(), 3u);  // the transfer to itself once
  const core::Hash32 digest = ProofDigest(blocks[1].Txs[1]).value();
  EXPECT_EQ(index.ProofsOf(digest).size(), 2u);
  EXPECT_EQ(std::vector<uint64_t>(index.MinedBy(a.addr).begin(), index.MinedBy(a.addr).end()),
            (std::vector<uint64_t>{1, 2}));
  EXPECT_TRUE(index.MinedBy(b.addr).empty());

  // The top leaves: its transactions, its hash and its work go, the lists it emptied too.
  const core::Block top = blocks.back();
  index.PopBack(top);
  blocks.pop_back();
  ExpectMatchesWalk(index, blocks);
  EXPECT_FALSE(index.HeightOf(top.Hash).has_value());
  EXPECT_TRUE(index.TxCandidates(top.Txs[0].Hash().value()).empty());
  EXPECT_EQ(index.ProofsOf(digest).size(), 1u);
  EXPECT_EQ(index.MinedBy(a.addr).size(), 1u);

  index.Clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_TRUE(index.OfAddress(a.addr).empty());
  EXPECT_TRUE(index.MinedBy(a.addr).empty());
}

TEST(ChainIndexTest, HashesThatBeginAlikeAreBothCandidates) {
  // Two transactions whose hashes share their first 8 bytes (given as the parallel pass would hand
  // them over): both are candidates, and taking the second's block off leaves the first.
  const auto a = NewKey();
  const int64_t t = testing::kGenesisUnix;
  core::Block b1 = Block(1, 3, {SignTransfer(a, NewKey().addr, 5, 1, 1, t).value()});
  core::Block b2 = Block(2, 3, {SignTransfer(a, NewKey().addr, 5, 1, 2, t).value()});
  PreparedTx p1, p2;
  p1.ok = p2.ok = true;
  p1.hash.fill(0x11);
  p2.hash = p1.hash;
  p2.hash[31] = 0x22;
  ChainIndex index;
  index.Append(Block(0, 18, {}));
  index.Append(b1, std::span(&p1, 1));
  index.Append(b2, std::span(&p2, 1));
  for (const auto& hash : {p1.hash, p2.hash}) {
    auto both = index.TxCandidates(hash);
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<ChainIndex::TxPos>{{1, 0}, {2, 0}}));
  }
  // Removal derives the hash from the transaction itself: give the index what it derives.
  ChainIndex plain;
  plain.Append(Block(0, 18, {}));
  plain.Append(b1);
  plain.Append(b2);
  plain.PopBack(b2);
  EXPECT_EQ(plain.TxCandidates(b1.Txs[0].Hash().value()), (std::vector<ChainIndex::TxPos>{{1, 0}}));
  EXPECT_TRUE(plain.TxCandidates(b2.Txs[0].Hash().value()).empty());
}

}  // namespace
}  // namespace norv::chain
