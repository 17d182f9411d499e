// Tests of the fork choice: which branch wins, and the state and files after a switch.
#include <gtest/gtest.h>

#include "base/file.h"
#include "testing/chain/peer_blocks.h"

namespace norv::chain {
namespace {

using testing::NewKey;
using testing::SignTransfer;

class ForkChoiceTest : public testing::PeerBlockTest {
 protected:
  void HeavierBranchWinsDespite(bool bad_child);
};

TEST_F(ForkChoiceTest, HeavierSiblingBranchReorganisesWithinTheCall) {
  BlockPtr a1 = Build(genesis(), t0 + 1);
  BlockPtr b1 = Build(genesis(), t0 + 2);
  ASSERT_TRUE(Accept(a1).ok());
  // Equal work: kept as an orphan and nothing changes.
  EXPECT_TRUE(IsOrphan(Accept(b1)));
  EXPECT_EQ(ch().BlocksSnapshot()[1]->Hash, a1->Hash);
  BlockPtr b2 = Build(Extend(genesis(), b1), t0 + 3);
  EXPECT_TRUE(IsOrphan(Accept(b2)));
  auto blocks = ch().BlocksSnapshot();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1]->Hash, b1->Hash);
  EXPECT_EQ(blocks[2]->Hash, b2->Hash);
  EXPECT_EQ(ch().OrphanPoolLen(), 0u);  // a1 is dropped, b1 and b2 left the pool
  EXPECT_EQ(ch().Balance(a1->Miner), 0u);
  EXPECT_EQ(ch().Balance(b1->Miner), 753968253u);
  auto reorgs = ch().ReorgDepths();  // one reorganisation, replacing one block
  EXPECT_EQ(reorgs.count, 1u);
  EXPECT_EQ(reorgs.sum, 1);
}

// A switch gives the abandoned blocks' transactions back to the pool, oldest first and ahead of
// the entries it held; those the new branch confirmed or spent the nonce of are dropped.
TEST_F(ForkChoiceTest, AbandonedTransfersGoBackToThePool) {
  Mine();
  const auto keys = FundedKeys(2, 1'000'000);
  const auto& k = keys[0];
  const auto& l = keys[1];
  const auto main = ch().BlocksSnapshot();
  const int64_t t = clock_.Unix();
  auto transfer = [&](const testing::TestKey& from, uint64_t amount, uint64_t nonce) {
    return SignTransfer(from, NewKey().addr, amount, 1000, nonce, t).value();
  };
  const core::Transaction k1 = transfer(k, 5, 1), k2 = transfer(k, 6, 2), k3 = transfer(k, 7, 3);
  const core::Transaction l1 = transfer(l, 5, 1), l1_other = transfer(l, 9, 1);
  for (const auto& tx : {k1, k2, l1}) ASSERT_TRUE(ch().SubmitTx(tx).ok());
  Mine();  // k1, k2, l1
  ASSERT_TRUE(ch().SubmitTx(k3).ok());
  ASSERT_EQ(ch().MempoolLen(), 1u);

  BlockPtr b1 = Build(main, t + 1, {l1_other});  // spends l's nonce 1 otherwise
  BlockPtr b2 = Build(Extend(main, b1), t + 2);
  ASSERT_TRUE(IsOrphan(Accept(b2)));
  ASSERT_TRUE(IsOrphan(Accept(b1)));
  ASSERT_EQ(ch().BlocksSnapshot().back()->Hash, b2->Hash);

  std::vector<core::Hash32> pool;
  for (const auto& tx : ch().MempoolSnapshot()) pool.push_back(tx.Hash().value());
  EXPECT_EQ(pool,
            (std::vector<core::Hash32>{k1.Hash().value(), k2.Hash().value(), k3.Hash().value()}));
}

// A switch that gives back more than the pool has room for keeps its bound: the returned transfers
// first, then the entries it held, the newest of those dropped (each sender's highest nonces).
TEST_F(ForkChoiceTest, ASwitchKeepsThePoolWithinItsBound) {
  Mine();
  const auto keys = FundedKeys(201, 1'000'000);
  const auto main = ch().BlocksSnapshot();
  const int64_t t = clock_.Unix();
  const std::string to = NewKey().addr;
  std::vector<core::Transaction> mined;
  for (uint64_t n = 1; n <= 10; ++n) {
    mined.push_back(SignTransfer(keys[200], to, 1, 1000, n, t).value());
    ASSERT_TRUE(ch().SubmitTx(mined.back()).ok());
  }
  Mine();
  for (size_t k = 0; k < 200; ++k) {
    for (uint64_t n = 1; n <= 25; ++n) {
      ASSERT_TRUE(ch().SubmitTx(SignTransfer(keys[k], to, 1, 1000, n, t).value()).ok());
    }
  }
  ASSERT_EQ(ch().MempoolLen(), 5000u);

  BlockPtr b1 = Build(main, t + 1);
  BlockPtr b2 = Build(Extend(main, b1), t + 2);
  ASSERT_TRUE(IsOrphan(Accept(b1)));
  ASSERT_TRUE(IsOrphan(Accept(b2)));
  ASSERT_EQ(ch().BlocksSnapshot().back()->Hash, b2->Hash);

  EXPECT_EQ(ch().MempoolLen(), 5000u);
  EXPECT_EQ(ch().PoolDroppedOnSwitch(), 10u);
  const auto pool = ch().MempoolSnapshot();
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(pool[i], mined[i]) << i;
  // The last sender kept its nonces 1 to 15: the ten dropped were its 16 to 25.
  EXPECT_EQ(pool.back().Nonce, 15u);
  EXPECT_EQ(pool.back().FromAddress().value(), keys[199].addr);
}

// A node on a branch of its own switches to a heavier one it holds whole, whatever else hangs on
// that branch: a stale sibling the single best-child walk would follow, or a cheap child that
// breaks the rules at its tip.
void ForkChoiceTest::HeavierBranchWinsDespite(bool bad_child) {
  for (int i = 0; i < 2; ++i) Mine();
  ASSERT_EQ(ch().Height(), 2u);
  std::vector<BlockPtr> branch = Extend(genesis(), Build(genesis(), t0 + 1));
  BlockPtr x = Build(branch, t0 + 2), y = Build(branch, t0 + 3);
  // The walk's best child (smaller hash on equal bits) is the one left stale.
  BlockPtr stale = x->Hash < y->Hash ? x : y, good = stale == x ? y : x;
  branch.push_back(good);
  branch.push_back(Build(branch, t0 + 4));
  std::vector<BlockPtr> offered{branch[3], branch[2]};
  if (bad_child) {
    // The wrong difficulty, with a real proof of work at i
    core::Block child = *Build(branch, t0 + 5);
    child.TargetBits = 1;
    ASSERT_TRUE(SolveProofOfWork(child).ok());
    offered.push_back(std::make_shared<core::Block>(child));
  } else {
    offered.push_back(stale);
  }
  for (const auto& b : offered) EXPECT_TRUE(IsOrphan(Accept(b)));
  EXPECT_EQ(ch().Height(), 2u);
  EXPECT_TRUE(IsOrphan(Accept(branch[1])));  // completes the branch: three blocks against two
  auto blocks = ch().BlocksSnapshot();
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[3]->Hash, branch[3]->Hash);
}

TEST_F(ForkChoiceTest, HeavierBranchWinsPastAStaleSibling) { HeavierBranchWinsDespite(false); }
TEST_F(ForkChoiceTest, HeavierBranchWinsBelowABadChild) { HeavierBranchWinsDespite(true); }

TEST_F(ForkChoiceTest, ShorterButHeavierBranchWinsAndSurvivesRestart) {
  // Main chain: 12 blocks stamped an hour after genesis, so block 11 is one bit easier.
  for (int i = 0; i < 12; ++i) Mine();
  ASSERT_EQ(ch().BlocksSnapshot()[11]->TargetBits, 17u);
  // Branch from genesis: 11 blocks within the first ten minutes, so its block 11 is one bit harder.
  std::vector<BlockPtr> branch = genesis();
  for (int i = 1; i <= 11; ++i) branch.push_back(Build(branch, t0 + i));
  ASSERT_EQ(branch[11]->TargetBits, 19u);
  for (int i = 1; i <= 10; ++i) {
    EXPECT_TRUE(IsOrphan(Accept(branch[i]))) << i;
    EXPECT_EQ(ch().Height(), 12u);
  }
  EXPECT_TRUE(IsOrphan(Accept(branch[11])));
  EXPECT_EQ(ch().Height(), 11u);
  EXPECT_EQ(ch().BlocksSnapshot().back()->Hash, branch[11]->Hash);
  EXPECT_EQ(ch().Balance(miner_.addr), 0u);
  EXPECT_FALSE(PathExists(blockPath(dir_.str(), 12)));

  // The state equals a full replay of the new chain, and a restart loads the same chain.
  State replay = ch().ValidateChainAndRebuildState(ch().BlocksSnapshot()).value();
  EXPECT_EQ(ch().Balance(branch[5]->Miner), replay.GetBalance(branch[5]->Miner));
  ASSERT_TRUE(ch().SyncStateFile().ok());
  std::string state_file = *ReadFile(statePath(dir_.str()));
  EXPECT_EQ(state_file, replay.EncodeFile());
  Open();
  EXPECT_EQ(ch().Height(), 11u);
  EXPECT_EQ(*ReadFile(statePath(dir_.str())), state_file);
}

TEST_F(ForkChoiceTest, BranchOverAccountsTheOldChainTouchedEqualsReplay) {
  Mine();
  const int64_t now = clock_.Unix();
  auto k = NewKey();
  const std::string r = NewKey().addr;
  ASSERT_TRUE(ch().SubmitTx(SignTransfer(miner_, k.addr, 9000, 1000, 1, now).value()).ok());
  Mine();  // block 2 creates k
  ASSERT_TRUE(ch().SubmitTx(SignTransfer(k, r, 3000, 1000, 1, now).value()).ok());
  Mine();  // block 3 creates r
  // A heavier branch on block 1 that spends the miner's nonce 1 elsewhere: k and r must vanish,
  // the miner's balance and nonce come from the branch alone.
  auto prefix = ch().BlocksSnapshot();
  prefix.resize(2);
  const std::string other = NewKey().addr;
  BlockPtr x2 = Build(prefix, now, {SignTransfer(miner_, other, 7000, 2000, 1, now).value()});
  BlockPtr x3 = Build(Extend(prefix, x2), now);
  BlockPtr x4 = Build(Extend(Extend(prefix, x2), x3), now);
  EXPECT_TRUE(IsOrphan(Accept(x4)));
  EXPECT_TRUE(IsOrphan(Accept(x3)));
  EXPECT_TRUE(IsOrphan(Accept(x2)));
  ASSERT_EQ(ch().Height(), 4u);
  ASSERT_EQ(ch().BlocksSnapshot()[2]->Hash, x2->Hash);
  EXPECT_EQ(ch().Balance(other), 7000u);
  EXPECT_EQ(ch().Nonce(miner_.addr), 1u);
  State replay = ch().ValidateChainAndRebuildState(ch().BlocksSnapshot()).value();
  EXPECT_FALSE(replay.HasBalance(k.addr));
  EXPECT_FALSE(replay.HasBalance(r));
  ASSERT_TRUE(ch().SyncStateFile().ok());
  EXPECT_EQ(*ReadFile(statePath(dir_.str())), replay.EncodeFile());
}

// The state is changed in place: whatever a branch does, every account ends as a replay of the
// chain that holds, and a switch whose files fail leaves every account as it was.
TEST_F(ForkChoiceTest, ReorganisationsAcrossManyAccountsRestoreTheStateExactly) {
  Mine();  // block 1: the miner's funds
  const int64_t now = clock_.Unix();
  std::vector<testing::TestKey> keys;
  std::vector<std::string> addrs = {miner_.addr};
  for (int i = 0; i < 12; ++i) {
    keys.push_back(NewKey());
    addrs.push_back(keys.back().addr);
    ASSERT_TRUE(ch().SubmitTx(SignTransfer(miner_, keys[i].addr, 5000 + static_cast<uint64_t>(i),
                                           1000, static_cast<uint64_t>(i) + 1, now)
                                  .value())
                    .ok());
  }
  Mine();  // block 2 creates the twelve
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(
        ch().SubmitTx(SignTransfer(keys[i], keys[(i + 1) % 12].addr, 1000, 1000, 1, now).value())
            .ok());
  }
  Mine();  // block 3 moves coins between them
  const auto main = ch().BlocksSnapshot();
  auto on_block1 = main;
  on_block1.resize(2);
  std::vector<core::Transaction> spends;
  for (int i = 0; i < 6; ++i) {
    addrs.push_back(NewKey().addr);
    spends.push_back(
        SignTransfer(miner_, addrs.back(), 700, 2000, static_cast<uint64_t>(i) + 1, now).value());
  }
  auto expect_state_of = [&](const std::vector<BlockPtr>& blocks, const char* what) {
    State replay = ch().ValidateChainAndRebuildState(blocks).value();
    for (const auto& b : blocks) addrs.push_back(b->Miner);
    for (const auto& a : addrs) {
      EXPECT_EQ(ch().Balance(a), replay.GetBalance(a)) << what << " " << a;
      EXPECT_EQ(ch().Nonce(a), replay.GetNonce(a)) << what << " " << a;
    }
    ASSERT_TRUE(ch().SyncStateFile().ok());
    EXPECT_EQ(*ReadFile(statePath(dir_.str())), replay.EncodeFile()) << what;
  };

  // A deeper branch that fails half-way (its second block spends a nonce the miner never had).
  BlockPtr z2 = Build(on_block1, now, {spends[0]});
  BlockPtr z3 =
      Build(Extend(on_block1, z2), now, {SignTransfer(miner_, addrs[1], 1, 1000, 99, now).value()});
  BlockPtr z4 = Build(Extend(Extend(on_block1, z2), z3), now);
  EXPECT_TRUE(IsOrphan(Accept(z4)));
  EXPECT_TRUE(IsOrphan(Accept(z3)));
  EXPECT_TRUE(IsOrphan(Accept(z2)));
  EXPECT_EQ(ch().Height(), 3u);
  expect_state_of(main, "after a branch that fails half-way");

  // A deeper good branch whose switch cannot be written, then can.
  BlockPtr x2 = Build(on_block1, now, spends);
  BlockPtr x3 = Build(Extend(on_block1, x2), now);
  BlockPtr x4 = Build(Extend(Extend(on_block1, x2), x3), now);
  EXPECT_TRUE(IsOrphan(Accept(x4)));
  EXPECT_TRUE(IsOrphan(Accept(x3)));
  ch().SetFileFaultForTest([](std::string_view op, const std::string& path) -> Status {
    return op == "sync" && path.ends_with("blocks") ? Error("sync: disk gone") : Ok();
  });
  EXPECT_FALSE(Accept(x2).ok());
  EXPECT_EQ(ch().Height(), 3u);
  expect_state_of(main, "after a switch that could not be written");
  ch().SetFileFaultForTest(nullptr);
  EXPECT_TRUE(IsOrphan(Accept(x2)));
  ASSERT_EQ(ch().Height(), 4u);
  ASSERT_EQ(ch().BlocksSnapshot()[2]->Hash, x2->Hash);
  expect_state_of(ch().BlocksSnapshot(), "after the switch");
  EXPECT_EQ(ch().Balance(keys[0].addr), 0u);  // created on the losing side only
}

TEST_F(ForkChoiceTest, ReorgReturnsFundingAheadOfItsSpend) {
  Mine();
  const int64_t now = clock_.Unix();
  auto s = NewKey();
  auto funding = SignTransfer(miner_, s.addr, 5000, 1000, 1, now).value();
  ASSERT_TRUE(ch().SubmitTx(funding).ok());
  Mine();  // block 2 funds s
  auto spend = SignTransfer(s, NewKey().addr, 1000, 1000, 1, now).value();
  ASSERT_TRUE(ch().SubmitTx(spend).ok());
  // A heavier branch on block 1 without the funding block.
  auto prefix = ch().BlocksSnapshot();
  prefix.resize(2);
  BlockPtr x2 = Build(prefix, now);
  BlockPtr x3 = Build(Extend(prefix, x2), now);
  EXPECT_TRUE(IsOrphan(Accept(x2)));
  // x3 does not extend the head, so it is stored as an orphan; its branch is heavier, so the
  // switch follows within the same call.
  EXPECT_TRUE(IsOrphan(Accept(x3)));
  EXPECT_EQ(ch().Height(), 3u);
  EXPECT_EQ(ch().Balance(s.addr), 0u);
  // The funding is pending again, ahead of the spend it pays for: the next block takes both.
  EXPECT_EQ(ch().MempoolSnapshot(), (std::vector<core::Transaction>{funding, spend}));
  BlockPtr b = Mine();
  EXPECT_EQ(b->Txs.size(), 2u);
  EXPECT_EQ(ch().Balance(s.addr), 3000u);
  EXPECT_EQ(ch().MempoolLen(), 0u);
}

}  // namespace
}  // namespace norv::chain
