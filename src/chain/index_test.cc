#include <gtest/gtest.h>

#include <set>

#include "base/hex.h"
#include "testing/chain/chain_fixture.h"

namespace norv::chain {
namespace {

using testing::BuildBlock;
using testing::ChainTest;
using testing::NewKey;
using testing::SignProof;
using testing::SignTransfer;

// The indexes answer what a walk of the main chain from height 0 answers.
void ExpectIndexMatchesWalk(const Chain& ch, const std::set<std::string>& probe_addrs) {
  auto blocks = ch.BlocksSnapshot();
  std::map<std::string, std::vector<std::pair<std::string, uint64_t>>> by_addr;
  for (const auto& b : blocks) {
    for (const auto& tx : b->Txs) {
      std::string h = HexEncode(tx.Hash().value());
      auto found = ch.FindConfirmedTx(h);
      ASSERT_TRUE(found.has_value()) << h;
      EXPECT_EQ(found->height, b->Height);
      EXPECT_EQ(found->tx, tx);
      std::string from = tx.FromAddress().value();
      by_addr[from].push_back({h, b->Height});
      if (tx.To != from && !tx.To.empty()) by_addr[tx.To].push_back({h, b->Height});
    }
  }
  for (const auto& addr : probe_addrs) {
    std::vector<std::pair<std::string, uint64_t>> got;
    for (const auto& c : ch.AddressTxs(addr))
      got.push_back({HexEncode(c.tx().Hash().value()), c.height()});
    EXPECT_EQ(got, by_addr[addr]) << addr;
  }
}

TEST_F(ChainTest, TransactionIndexesFollowTheMainChainThroughAReorganisation) {
  Mine();
  const int64_t now = clock_.Unix();
  auto a = NewKey(), b = NewKey();
  ASSERT_TRUE(ch().SubmitTx(SignTransfer(miner_, a.addr, 50000, 1000, 1, now).value()).ok());
  ASSERT_TRUE(
      ch().SubmitTx(SignTransfer(miner_, miner_.addr, 7, 1000, 2, now).value()).ok());  // to self
  Mine();
  ASSERT_TRUE(ch().SubmitTx(SignTransfer(a, b.addr, 100, 1000, 1, now).value()).ok());
  ASSERT_TRUE(ch().SubmitTx(SignProof(a, 1000, 2, now, "p").value()).ok());
  BlockPtr third = Mine();
  const std::set<std::string> addrs = {miner_.addr, a.addr, b.addr, "nobody"};
  ExpectIndexMatchesWalk(ch(), addrs);
  EXPECT_EQ(ch().AddressTxs(miner_.addr).size(), 2u);  // the transfer to self is listed once
  std::string upper = HexEncode(third->Txs[0].Hash().value());
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_FALSE(ch().FindConfirmedTx(upper).has_value());

  // A heavier branch from block 1 drops blocks 2 and 3 and their transactions.
  auto prefix = ch().BlocksSnapshot();
  prefix.resize(2);
  std::vector<BlockPtr> branch = prefix;
  for (int i = 0; i < 3; ++i) {
    branch.push_back(std::make_shared<core::Block>(
        BuildBlock(ch().Cfg, branch, NewKey().addr, {}, now).value()));
  }
  for (size_t i = 2; i < branch.size(); ++i) (void)ch().AcceptBlockFromPeer(branch[i]);
  ASSERT_EQ(ch().BlocksSnapshot().back()->Hash, branch.back()->Hash);
  ExpectIndexMatchesWalk(ch(), addrs);
  EXPECT_TRUE(ch().AddressTxs(a.addr).empty());
  EXPECT_FALSE(ch().FindConfirmedTx(HexEncode(third->Txs[0].Hash().value())).has_value());

  Open();  // rebuilt from disk
  ExpectIndexMatchesWalk(ch(), addrs);
}

}  // namespace
}  // namespace norv::chain
