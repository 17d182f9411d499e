#include <gtest/gtest.h>

#include "base/file.h"
#include "base/hex.h"
#include "chain/rules.h"
#include "testing/chain/chain_fixture.h"
#include "testing/expect_error.h"

namespace norv::chain {
namespace {

using testing::BuildBlock;
using testing::ChainTest;
using testing::NewKey;
using testing::SignTransfer;

class OrphanTest : public ChainTest {
 protected:
  BlockPtr Build(const std::vector<BlockPtr>& prefix, int64_t time,
                 std::vector<core::Transaction> txs = {}) {
    return std::make_shared<core::Block>(
        BuildBlock(ch().Cfg, prefix, NewKey().addr, std::move(txs), time).value());
  }
  std::vector<BlockPtr> Extend(std::vector<BlockPtr> prefix, BlockPtr b) {
    prefix.push_back(std::move(b));
    return prefix;
  }
  Status Accept(const BlockPtr& b) { return ch().AcceptBlockFromPeer(b); }
  static bool IsOrphan(const Status& s) {
    return !s.ok() && s.error().Is(kStoredOrphan) &&
           s.error().message() == "stored orphan (does not extend head)";
  }
  std::vector<BlockPtr> genesis() { return {ch().BlocksSnapshot()[0]}; }
  // A block with a real proof of work on a made-up parent.
  static BlockPtr Loose(uint64_t height, uint32_t bits, uint8_t seed) {
    core::Block b;
    b.Height = height;
    b.PrevHash = Bytes(32, seed);
    const auto empty_root = computeMerkleFromTxs({}).value();
    b.MerkleRoot.assign(empty_root.begin(), empty_root.end());
    b.TargetBits = bits;
    EXPECT_TRUE(SolveProofOfWork(b).ok());
    return std::make_shared<core::Block>(std::move(b));
  }
  // Fills the orphan pool with one-bit blocks on made-up parents, the first one of `first_bits`.
  void FillOrphanPool(uint32_t first_bits = 1) {
    for (int i = 0; ch().OrphanCount() < MaxOrphans; ++i) {
      ASSERT_TRUE(IsOrphan(Accept(Loose(100 + static_cast<uint64_t>(i), i == 0 ? first_bits : 1,
                                        static_cast<uint8_t>(i)))));
    }
  }
  void HeavierBranchWinsDespite(bool bad_child);
  const int64_t t0 = kGenesisTime;
};

TEST_F(OrphanTest, FilesThatCannotBeWrittenLeaveChainAndOrphansAsBefore) {
  auto fail_on = [](std::string op, std::string name) -> Chain::FileFault {
    return [op, name](std::string_view o, const std::string& path) -> Status {
      if (o == op && path.ends_with(name)) return Error("write " + path + ": too many open files");
      return Ok();
    };
  };
  auto reopened_head = [&] {
    auto c = NewChain(testing::NodeConfig(dir_.str()), clock_.AsClock());
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? (*c)->BlocksSnapshot().back()->Hash : Bytes();
  };
  BlockPtr a1 = Build(genesis(), t0 + 1);
  ASSERT_TRUE(Accept(a1).ok());
  BlockPtr b1 = Build(genesis(), t0 + 2);
  ASSERT_TRUE(IsOrphan(Accept(b1)));
  BlockPtr b2 = Build(Extend(genesis(), b1), t0 + 3);

  // A reorganisation failing at each kind of step keeps the old chain, in memory and on disk.
  const std::pair<const char*, const char*> faults[] = {
      {"write", "00000000000000000002.json.tmp"},
      {"remove", "00000000000000000001.json"},
      {"rename", "00000000000000000002.json"},
  };
  for (const auto& [op, name] : faults) {
    ch().SetFileFaultForTest(fail_on(op, name));
    Status s = Accept(b2);
    ASSERT_FALSE(s.ok()) << op;
    EXPECT_TRUE(s.error().Is(kStoreFailed)) << op;
    EXPECT_EQ(s.error().message(), "write " + dir_.str() + "/blocks/" + name + ": too many open files")
        << op;
    EXPECT_EQ(ch().Height(), 1u);
    EXPECT_EQ(ch().BlocksSnapshot()[1]->Hash, a1->Hash);
    EXPECT_EQ(ch().Balance(a1->Miner), 753968253u);
    EXPECT_EQ(ch().Balance(b1->Miner), 0u);
    EXPECT_EQ(ch().OrphanCount(), 1u);  // b1 waits, b2 was refused
    EXPECT_EQ(reopened_head(), a1->Hash);
  }
  ch().SetFileFaultForTest(nullptr);
  EXPECT_TRUE(IsOrphan(Accept(b2)));
  EXPECT_EQ(ch().Height(), 2u);
  EXPECT_EQ(reopened_head(), b2->Hash);

  // A block extending the head whose waiting child cannot be stored: neither joins.
  auto main = ch().BlocksSnapshot();
  BlockPtr c3 = Build(main, t0 + 4);
  BlockPtr c4 = Build(Extend(main, c3), t0 + 5);
  ASSERT_TRUE(IsOrphan(Accept(c4)));
  ch().SetFileFaultForTest(fail_on("write", "00000000000000000004.json.tmp"));
  EXPECT_FALSE(Accept(c3).ok());
  EXPECT_EQ(ch().Height(), 2u);
  EXPECT_EQ(ch().OrphanCount(), 1u);
  EXPECT_EQ(reopened_head(), b2->Hash);
  ch().SetFileFaultForTest(nullptr);
  EXPECT_TRUE(Accept(c3).ok());
  EXPECT_EQ(ch().Height(), 4u);
  EXPECT_EQ(reopened_head(), c4->Hash);
  // The state file kept between changes took no part of the failed ones.
  State replay = ch().ValidateChainAndRebuildState(ch().BlocksSnapshot()).value();
  EXPECT_EQ(*ReadFile(statePath(dir_.str())), replay.EncodeFile());
}

TEST_F(OrphanTest, MainChainBlockTakesNoOrphanSlot) {
  Mine();
  Mine();
  // Re-posting a block the main chain holds keeps the answer but stores nothing.
  EXPECT_TRUE(IsOrphan(Accept(ch().BlocksSnapshot()[1])));
  EXPECT_TRUE(IsOrphan(Accept(ch().BlocksSnapshot()[1])));
  EXPECT_EQ(ch().OrphanCount(), 0u);
  EXPECT_EQ(ch().Height(), 2u);
}

TEST_F(OrphanTest, FullPoolMakesRoomForHeavierBlocksWeakestAndOldestFirst) {
  FillOrphanPool(/*first_bits=*/2);
  const BlockPtr oldest_one_bit = Loose(101, 1, 1);  // the second stored, same bytes
  // A heavier branch arriving child-first still connects.
  BlockPtr b1 = Build(genesis(), t0 + 1);
  BlockPtr b2 = Build(Extend(genesis(), b1), t0 + 2);
  EXPECT_TRUE(IsOrphan(Accept(b2)));
  EXPECT_EQ(ch().OrphanCount(), 256u);
  EXPECT_TRUE(Accept(b1).ok());
  EXPECT_EQ(ch().Height(), 2u);
  EXPECT_EQ(ch().OrphanCount(), 255u);
  ASSERT_TRUE(IsOrphan(Accept(Loose(99, 1, 200))));

  // The weakest went, oldest first: the two-bit block stayed, the oldest one-bit block did not.
  EXPECT_ERROR(Accept(Loose(100, 2, 0)), "duplicate orphan");
  EXPECT_ERROR(Accept(oldest_one_bit), "too many orphans");  // no more work
  EXPECT_ERROR(Accept(Loose(102, 1, 2)), "duplicate orphan");
  EXPECT_TRUE(IsOrphan(Accept(Loose(7, 3, 7))));  // more work than the weakest: replaces it
  EXPECT_ERROR(Accept(Loose(102, 1, 2)), "too many orphans");
}

TEST_F(OrphanTest, OrphansExpireAfterAnHourOnTheChainClock) {
  ASSERT_TRUE(IsOrphan(Accept(Loose(5, 1, 1))));
  clock_.Advance(std::chrono::seconds(3600));
  ASSERT_TRUE(IsOrphan(Accept(Loose(5, 1, 2))));
  EXPECT_EQ(ch().OrphanCount(), 2u);
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(IsOrphan(Accept(Loose(5, 1, 3))));
  EXPECT_EQ(ch().OrphanCount(), 2u);  // the first is gone
  EXPECT_TRUE(IsOrphan(Accept(Loose(5, 1, 1))));
}

TEST_F(OrphanTest, OrphanConnectsWhenItsParentArrives) {
  BlockPtr b1 = Build(genesis(), t0 + 1);
  BlockPtr b2 = Build(Extend(genesis(), b1), t0 + 2);
  EXPECT_TRUE(IsOrphan(Accept(b2)));
  EXPECT_EQ(ch().Height(), 0u);
  EXPECT_TRUE(Accept(b1).ok());
  EXPECT_EQ(ch().Height(), 2u);
  EXPECT_EQ(ch().OrphanCount(), 0u);
  EXPECT_TRUE(PathExists(blockPath(dir_.str(), 2)));
}

TEST_F(OrphanTest, HeavierSiblingBranchReorganisesWithinTheCall) {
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
  EXPECT_EQ(ch().OrphanCount(), 0u);  // a1 is dropped, b1 and b2 left the pool
  EXPECT_EQ(ch().Balance(a1->Miner), 0u);
  EXPECT_EQ(ch().Balance(b1->Miner), 753968253u);
  auto reorgs = ch().ReorgDepths();  // one reorganisation, replacing one block
  EXPECT_EQ(reorgs.count, 1u);
  EXPECT_EQ(reorgs.sum, 1);
}

// A peer can post any transactions under a real block's header, and so under its hash. Such a body
// must not take the real block's place in the pool: the real one would be refused as a duplicate
// and the branch through it could never win.
TEST_F(OrphanTest, ForgedBodyUnderARealHashIsNotKept) {
  ASSERT_TRUE(Accept(Build(genesis(), t0 + 1)).ok());
  BlockPtr b1 = Build(genesis(), t0 + 2);
  BlockPtr b2 = Build(Extend(genesis(), b1), t0 + 3);
  core::Block forged = *b2;
  forged.Txs.push_back(testing::SignProof(NewKey(), 0, 1, t0).value());
  ASSERT_EQ(forged.ComputeHash().value(), b2->ComputeHash().value());
  EXPECT_ERROR(Accept(std::make_shared<core::Block>(forged)), "orphan merkle root mismatch");
  EXPECT_EQ(ch().OrphanCount(), 0u);

  EXPECT_TRUE(IsOrphan(Accept(b2)));
  EXPECT_TRUE(IsOrphan(Accept(b1)));  // the branch outweighs the main chain: it is taken
  EXPECT_EQ(ch().Height(), 2u);
  EXPECT_EQ(ch().BlocksSnapshot()[2]->Hash, b2->Hash);
}

// A node on a branch of its own switches to a heavier one it holds whole, whatever else hangs on
// that branch: a stale sibling the single best-child walk would follow, or a cheap child that
// breaks the rules at its tip.
void OrphanTest::HeavierBranchWinsDespite(bool bad_child) {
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

TEST_F(OrphanTest, HeavierBranchWinsPastAStaleSibling) { HeavierBranchWinsDespite(false); }
TEST_F(OrphanTest, HeavierBranchWinsBelowABadChild) { HeavierBranchWinsDespite(true); }

TEST_F(OrphanTest, BestWaitingChildConnectsOthersStay) {
  BlockPtr p = Build(genesis(), t0 + 1);
  auto prefix = Extend(genesis(), p);
  BlockPtr c1 = Build(prefix, t0 + 2);
  BlockPtr c2 = Build(prefix, t0 + 3);
  EXPECT_TRUE(IsOrphan(Accept(c1)));
  EXPECT_TRUE(IsOrphan(Accept(c2)));
  EXPECT_TRUE(Accept(p).ok());
  const BlockPtr& smaller = c1->Hash < c2->Hash ? c1 : c2;
  EXPECT_EQ(ch().BlocksSnapshot()[2]->Hash, smaller->Hash);
  EXPECT_EQ(ch().OrphanCount(), 1u);
}

TEST_F(OrphanTest, ShorterButHeavierBranchWinsAndSurvivesRestart) {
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
  std::string state_file = *ReadFile(statePath(dir_.str()));
  EXPECT_EQ(state_file, replay.EncodeFile());
  Open();
  EXPECT_EQ(ch().Height(), 11u);
  EXPECT_EQ(*ReadFile(statePath(dir_.str())), state_file);
}

TEST_F(OrphanTest, BranchOverAccountsTheOldChainTouchedEqualsReplay) {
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
  EXPECT_FALSE(replay.Balances.contains(k.addr));
  EXPECT_FALSE(replay.Balances.contains(r));
  EXPECT_EQ(*ReadFile(statePath(dir_.str())), replay.EncodeFile());
}

// The state is changed in place: whatever a branch does, every account ends as a replay of the
// chain that holds, and a switch whose files fail leaves every account as it was.
TEST_F(OrphanTest, ReorganisationsAcrossManyAccountsRestoreTheStateExactly) {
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
    spends.push_back(SignTransfer(miner_, addrs.back(), 700, 2000, static_cast<uint64_t>(i) + 1,
                                  now).value());
  }
  auto expect_state_of = [&](const std::vector<BlockPtr>& blocks, const char* what) {
    State replay = ch().ValidateChainAndRebuildState(blocks).value();
    for (const auto& b : blocks) addrs.push_back(b->Miner);
    for (const auto& a : addrs) {
      EXPECT_EQ(ch().Balance(a), replay.GetBalance(a)) << what << " " << a;
      EXPECT_EQ(ch().Nonce(a), replay.GetNonce(a)) << what << " " << a;
    }
    EXPECT_EQ(*ReadFile(statePath(dir_.str())), replay.EncodeFile()) << what;
  };

  // A deeper branch that fails half-way (its second block spends a nonce the miner never had).
  BlockPtr z2 = Build(on_block1, now, {spends[0]});
  BlockPtr z3 = Build(Extend(on_block1, z2), now,
                      {SignTransfer(miner_, addrs[1], 1, 1000, 99, now).value()});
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
    return op == "rename" && path.ends_with("state.json") ? Error("rename: disk gone") : Ok();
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

TEST_F(OrphanTest, ReorgDropsFundingAndMiningSkipsWhatNoLongerApplies) {
  Mine();
  const int64_t now = clock_.Unix();
  auto s = NewKey();
  ASSERT_TRUE(ch().SubmitTx(SignTransfer(miner_, s.addr, 5000, 1000, 1, now).value()).ok());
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
  ASSERT_EQ(ch().MempoolLen(), 1u);  // s's spend stays pending
  BlockPtr b = Mine();
  EXPECT_TRUE(b->Txs.empty());
  EXPECT_EQ(ch().MempoolSnapshot()[0], spend);
}

TEST_F(OrphanTest, TooManyTxsErrorIsWhatAcceptanceAnswers) {
  Mine();
  auto blocks = ch().BlocksSnapshot();
  auto over = [&](core::Block b) {
    b.Txs.resize(501);
    return b;
  };
  core::Block extends = *Build(blocks, t0 + 100);
  core::Block fork = *Build(std::vector<BlockPtr>(blocks.begin(), blocks.begin() + 1), t0 + 5);
  core::Block loose = extends;
  loose.Height = 7;
  core::Block genesis_height = loose;
  genesis_height.Height = 0;
  core::Block short_hash = loose;
  short_hash.Hash.resize(3);
  core::Block bad_bits = loose;
  bad_bits.TargetBits = 0;
  for (const core::Block& header : {extends, fork, loose, genesis_height, short_hash, bad_bits}) {
    core::Block full = over(header);
    EXPECT_ERROR(Accept(std::make_shared<core::Block>(full)),
                 ch().TooManyTxsError(header, 501).message());
  }
  EXPECT_EQ(ch().TooManyTxsError(extends, 501).message(),
            "too many transactions: got 501, maximum 500");
  EXPECT_EQ(ch().TooManyTxsError(loose, 501).message(),
            "orphan has too many transactions: got 501 maximum 500");
}

TEST_F(OrphanTest, OrphanPoolRefusals) {
  Mine();
  auto blocks = ch().BlocksSnapshot();
  // A block at an existing height on its main-chain parent: stored, nothing changes.
  BlockPtr side = Build(std::vector<BlockPtr>(blocks.begin(), blocks.begin() + 1), t0 + 5);
  EXPECT_TRUE(IsOrphan(Accept(side)));
  EXPECT_EQ(ch().Height(), 1u);
  EXPECT_ERROR(Accept(side), "duplicate orphan");

  // Parent on the main chain but the block breaks a basic rule: refused and not stored.
  core::Block bad = *Build(std::vector<BlockPtr>(blocks.begin(), blocks.begin() + 1), t0 + 6);
  bad.MerkleRoot[0] ^= 1;
  ASSERT_TRUE(SolveProofOfWork(bad).ok());
  EXPECT_ERROR(Accept(std::make_shared<core::Block>(bad)), "merkle root mismatch");

  auto loose = [](uint64_t height, uint32_t bits, uint8_t seed) {
    return *Loose(height, bits, seed);
  };
  struct Case {
    std::function<void(core::Block&)> change;
    const char* want;
  };
  const Case cases[] = {
      {[](core::Block& b) { b.Height = 0; }, "genesis cannot be stored as orphan"},
      {[](core::Block& b) { b.Hash.resize(31); }, "orphan hash must be 32 bytes"},
      {[](core::Block& b) { b.PrevHash.resize(31); }, "orphan prev hash must be 32 bytes"},
      {[](core::Block& b) { b.TargetBits = 0; }, "invalid orphan target bits: 0"},
      {[](core::Block& b) { b.TargetBits = 300; }, "invalid orphan target bits: 300"},
      {[](core::Block& b) {
         b.TargetBits = 256;
         auto h = b.ComputeHash().value();
         b.Hash.assign(h.begin(), h.end());
       },
       "orphan has invalid proof of work"},
      {[](core::Block& b) { b.Txs.resize(501); },
       "orphan has too many transactions: got 501 maximum 500"},
      {[](core::Block& b) { b.Miner = std::string(65536, 'a'); },
       "compute orphan hash: miner string too long"},
      {[](core::Block& b) { b.Nonce++; }, "orphan block hash mismatch"},
  };
  for (const auto& c : cases) {
    core::Block b = loose(50, 1, 9);
    c.change(b);
    EXPECT_ERROR(Accept(std::make_shared<core::Block>(b)), c.want);
  }
  EXPECT_EQ(ch().OrphanCount(), 1u);
  FillOrphanPool();
  EXPECT_ERROR(Accept(Loose(51, 1, 1)), "too many orphans");
}

}  // namespace
}  // namespace norv::chain
