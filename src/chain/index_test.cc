#include <gtest/gtest.h>

#include <set>

#include "base/hex.h"
#include "chain/rules.h"
#include "testing/chain/chain_fixture.h"

namespace norv::chain {
namespace {

using testing::BuildBlock;
using testing::ChainTest;
using testing::NewKey;
using testing::SignProof;
using testing::SignTransfer;

// Offers a heavier branch of three empty blocks (mined by a new key) from block 1 and returns its
// tip: blocks 2 and up of the main chain are replaced.
BlockPtr SwitchToBranchFromBlock1(Chain& ch, int64_t now) {
  auto branch = ch.BlocksSnapshot();
  branch.resize(2);
  for (int i = 0; i < 3; ++i) {
    branch.push_back(
        std::make_shared<core::Block>(BuildBlock(ch.Cfg, branch, NewKey().addr, {}, now).value()));
  }
  for (size_t i = 2; i < branch.size(); ++i) (void)ch.AcceptBlockFromPeer(branch[i]);
  return branch.back();
}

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
  const BlockPtr tip = SwitchToBranchFromBlock1(ch(), now);
  ASSERT_EQ(ch().BlocksSnapshot().back()->Hash, tip->Hash);
  ExpectIndexMatchesWalk(ch(), addrs);
  EXPECT_TRUE(ch().AddressTxs(a.addr).empty());
  EXPECT_FALSE(ch().FindConfirmedTx(HexEncode(third->Txs[0].Hash().value())).has_value());

  Open();  // rebuilt from disk
  ExpectIndexMatchesWalk(ch(), addrs);
}

TEST_F(ChainTest, DigestIndexFollowsThePoolAndTheMainChain) {
  Mine();
  const int64_t now = clock_.Unix();
  core::Hash32 digest;
  digest.fill(0xab);  // SignProof's digest
  auto hashes = [](const Chain::DigestProofs& p) {
    std::vector<std::string> confirmed, pending;
    for (const auto& r : p.confirmed) confirmed.push_back(HexEncode(r.tx().Hash().value()));
    for (const auto& e : p.pending) pending.push_back(HexEncode(e.hash));
    return std::pair(confirmed, pending);
  };
  auto first = SignProof(miner_, 1000, 1, now, "first").value();
  auto other = SignProof(miner_, 1000, 2, now).value();
  other.ProofHash = Bytes(32, 0xcd);
  ASSERT_TRUE(other.Sign(miner_.key.Priv).ok());
  const std::string first_hash = HexEncode(first.Hash().value());
  ASSERT_TRUE(ch().SubmitTx(first).ok());
  ASSERT_TRUE(ch().SubmitTx(other).ok());
  using Lists = std::pair<std::vector<std::string>, std::vector<std::string>>;
  EXPECT_EQ(hashes(ch().ProofsOfDigest(digest)), (Lists{{}, {first_hash}}));

  Mine();  // block 2: both
  auto second = SignProof(miner_, 1000, 3, now, "second").value();
  const std::string second_hash = HexEncode(second.Hash().value());
  ASSERT_TRUE(ch().SubmitTx(second).ok());
  EXPECT_EQ(hashes(ch().ProofsOfDigest(digest)), (Lists{{first_hash}, {second_hash}}));
  auto at2 = ch().ProofsOfDigest(digest).confirmed.at(0);
  EXPECT_EQ(at2.height(), 2u);
  EXPECT_EQ(at2.tx().Pointer, "first");

  Mine();  // block 3: the second
  EXPECT_EQ(hashes(ch().ProofsOfDigest(digest)), (Lists{{first_hash, second_hash}, {}}));
  core::Hash32 none;
  none.fill(0);
  EXPECT_EQ(hashes(ch().ProofsOfDigest(none)), (Lists{}));

  // A heavier branch from block 2 drops block 3 and its proof; the index follows, and so does
  // the one rebuilt from disk.
  auto prefix = ch().BlocksSnapshot();
  prefix.resize(3);
  std::vector<BlockPtr> branch = prefix;
  for (int i = 0; i < 2; ++i) {
    branch.push_back(std::make_shared<core::Block>(
        BuildBlock(ch().Cfg, branch, NewKey().addr, {}, now).value()));
  }
  for (size_t i = 3; i < branch.size(); ++i) (void)ch().AcceptBlockFromPeer(branch[i]);
  ASSERT_EQ(ch().BlocksSnapshot().back()->Hash, branch.back()->Hash);
  EXPECT_EQ(hashes(ch().ProofsOfDigest(digest)).first, std::vector<std::string>{first_hash});
  Open();
  EXPECT_EQ(hashes(ch().ProofsOfDigest(digest)).first, std::vector<std::string>{first_hash});

  auto located = ch().LocateConfirmedTx(first_hash);
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(located->ref.height(), 2u);
  EXPECT_EQ(located->head_height, 4u);
  EXPECT_EQ(located->ref.tx(), first);
}

// What a history row did to addr's balance.
int64_t ChangeOf(const std::string& addr, const Chain::HistoryRow& row) {
  if (!row.index) return static_cast<int64_t>(row.reward);
  const auto& tx = row.tx();
  int64_t change = 0;
  if (tx.FromAddress().value() == addr) change -= static_cast<int64_t>(tx.Amount + tx.Fee);
  if (tx.To == addr) change += static_cast<int64_t>(tx.Amount);
  return change;
}

TEST_F(ChainTest, HistoryAddsUpToTheBalanceAndPagesNewestFirst) {
  Mine();  // block 1: the miner's reward alone
  const int64_t now = clock_.Unix();
  auto a = NewKey(), b = NewKey();
  ASSERT_TRUE(ch().SubmitTx(SignTransfer(miner_, a.addr, 50000, 1000, 1, now).value()).ok());
  ASSERT_TRUE(ch().SubmitTx(SignTransfer(miner_, miner_.addr, 7, 1000, 2, now).value()).ok());
  Mine();  // block 2: two transfers, the fees back to the miner
  ASSERT_TRUE(ch().SubmitTx(SignTransfer(a, b.addr, 100, 1000, 1, now).value()).ok());
  ASSERT_TRUE(ch().SubmitTx(SignProof(a, 1000, 2, now, "p").value()).ok());
  Mine();  // block 3
  ASSERT_TRUE(ch().SubmitTx(SignTransfer(miner_, b.addr, 5, 1000, 3, now).value()).ok());

  for (const auto& key : {miner_, a, b}) {
    const auto h = ch().History(key.addr, 0, UINT64_MAX);
    int64_t sum = 0;
    for (const auto& row : h.confirmed) sum += ChangeOf(key.addr, row);
    EXPECT_EQ(sum, static_cast<int64_t>(ch().Balance(key.addr))) << key.addr;
    EXPECT_EQ(h.balance, ch().Balance(key.addr));
    EXPECT_EQ(h.confirmed.size(), h.tx_count + h.mined_count);
  }
  // The miner: the pending transfer, then block 3's reward, block 2's reward and its two
  // transfers (newest first), block 1's reward.
  const auto all = ch().History(miner_.addr, 0, UINT64_MAX);
  EXPECT_EQ(all.pending_count, 1u);
  ASSERT_EQ(all.pending.size(), 1u);
  EXPECT_EQ(all.pending[0].tx.To, b.addr);
  EXPECT_EQ(all.mined_count, 3u);
  EXPECT_EQ(all.tx_count, 2u);
  std::vector<std::pair<uint64_t, int>> order;  // height, tx index or -1 for the reward
  for (const auto& row : all.confirmed) {
    order.push_back({row.block->Height, row.index ? static_cast<int>(*row.index) : -1});
  }
  EXPECT_EQ(order,
            (std::vector<std::pair<uint64_t, int>>{{3, -1}, {2, -1}, {2, 1}, {2, 0}, {1, -1}}));
  EXPECT_EQ(all.confirmed[0].fees, 2000u);
  EXPECT_EQ(all.confirmed[0].reward, BlockSubsidy(3) + 2000);

  // Pages, across the pending and confirmed parts, put together give the whole history.
  std::vector<std::pair<uint64_t, int>> paged;
  size_t pending_seen = 0;
  for (uint64_t offset = 0; offset < 6; offset += 2) {
    const auto page = ch().History(miner_.addr, offset, 2);
    pending_seen += page.pending.size();
    for (const auto& row : page.confirmed) {
      paged.push_back({row.block->Height, row.index ? static_cast<int>(*row.index) : -1});
    }
  }
  EXPECT_EQ(pending_seen, 1u);
  EXPECT_EQ(paged, order);
  EXPECT_TRUE(ch().History(miner_.addr, 6, 10).confirmed.empty());
  // The rewards alone, newest first, paged among themselves.
  const auto rewards = ch().History(miner_.addr, 1, 10, /*mined_only=*/true);
  EXPECT_TRUE(rewards.pending.empty());
  ASSERT_EQ(rewards.confirmed.size(), 2u);
  EXPECT_EQ(rewards.confirmed[0].block->Height, 2u);
  EXPECT_FALSE(rewards.confirmed[1].index.has_value());
  EXPECT_EQ(ch().History("nobody", 0, 10).confirmed.size(), 0u);

  // A branch mined by someone else drops the miner's blocks 2 and 3 from its history.
  const BlockPtr tip = SwitchToBranchFromBlock1(ch(), now);
  ASSERT_EQ(ch().BlocksSnapshot().back()->Hash, tip->Hash);
  EXPECT_EQ(ch().History(miner_.addr, 0, UINT64_MAX).mined_count, 1u);
  Open();  // rebuilt from disk
  const auto reopened = ch().History(miner_.addr, 0, UINT64_MAX);
  EXPECT_EQ(reopened.mined_count, 1u);
  int64_t sum = 0;
  for (const auto& row : reopened.confirmed) sum += ChangeOf(miner_.addr, row);
  EXPECT_EQ(sum, static_cast<int64_t>(ch().Balance(miner_.addr)));
}

}  // namespace
}  // namespace norv::chain
