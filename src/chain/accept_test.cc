// Tests of acceptance: a block that extends the head, the orphans that connect after it, a change
// whose files cannot be written, and the refusal of a block with too many transactions.
#include <gtest/gtest.h>

#include "base/file.h"
#include "testing/chain/peer_blocks.h"
#include "testing/expect_error.h"

namespace norv::chain {
namespace {

// Exercises block acceptance through a chain kept in a temporary directory, checking memory and
// disk together. Blocks are built on a chosen prefix and handed over in an order that makes them
// extend the head, wait as orphans or win a reorganisation. Injected file faults then show that a
// change which cannot be committed leaves the head, balances and orphan pool as they were. The
// last test compares the refusals of oversized blocks with the text predicted from the header
// alone.
class AcceptTest : public testing::PeerBlockTest {};

TEST_F(AcceptTest, FilesThatCannotBeWrittenLeaveChainAndOrphansAsBefore) {
  auto fail_on = [](std::string op, std::string name) -> Chain::FileFault {
    // The captures are copies because the returned function outlives this call. Matching by suffix
    // separates the steps: a path ending in ".json.tmp" never matches a name ending in ".json".
    return [op, name](std::string_view o, const std::string& path) -> Status {
      if (o == op && path.ends_with(name)) return Error("write " + path + ": too many open files");
      return Ok();
    };
  };
  // Opens a second chain over the same directory, so the answer comes from the files and not from
  // ch()'s memory. A failed open gives empty Bytes, which equals no real head hash.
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
  // The same b2 can be offered in each round only because the rollback also takes it out of the
  // orphan pool again.
  for (const auto& [op, name] : faults) {
    ch().SetFileFaultForTest(fail_on(op, name));
    Status s = Accept(b2);
    ASSERT_FALSE(s.ok()) << op;
    EXPECT_TRUE(s.error().Is(kStoreFailed)) << op;
    // The text starts with "write" for the remove and rename faults too, since fail_on words every
    // failure alike.
    EXPECT_EQ(s.error().message(),
              "write " + dir_.str() + "/blocks/" + name + ": too many open files")
        << op;
    EXPECT_EQ(ch().Height(), 1u);
    EXPECT_EQ(ch().BlocksSnapshot()[1]->Hash, a1->Hash);
    EXPECT_EQ(ch().Balance(a1->Miner), 753968253u);
    EXPECT_EQ(ch().Balance(b1->Miner), 0u);
    EXPECT_EQ(ch().OrphanPoolLen(), 1u);  // b1 waits, b2 was refused
    EXPECT_EQ(reopened_head(), a1->Hash);
  }
  ch().SetFileFaultForTest(nullptr);
  // Acceptance answers "stored orphan" even when the block wins a reorganisation, so success shows
  // in the height: b1 and b2 replace a1, going from 1 to 2.
  EXPECT_TRUE(IsOrphan(Accept(b2)));
  EXPECT_EQ(ch().Height(), 2u);
  EXPECT_EQ(reopened_head(), b2->Hash);

  // A block extending the head whose waiting child cannot be stored: neither joins.
  auto main = ch().BlocksSnapshot();
  BlockPtr c3 = Build(main, t0 + 4);
  BlockPtr c4 = Build(Extend(main, c3), t0 + 5);
  ASSERT_TRUE(IsOrphan(Accept(c4)));
  // Accepting c3 pulls in c4 within the same commit, so a fault on block 4's file must undo block
  // 3 as well and put c4 back in the pool.
  ch().SetFileFaultForTest(fail_on("write", "00000000000000000004.json.tmp"));
  EXPECT_FALSE(Accept(c3).ok());
  EXPECT_EQ(ch().Height(), 2u);
  EXPECT_EQ(ch().OrphanPoolLen(), 1u);
  EXPECT_EQ(reopened_head(), b2->Hash);
  ch().SetFileFaultForTest(nullptr);
  EXPECT_TRUE(Accept(c3).ok());
  EXPECT_EQ(ch().Height(), 4u);
  EXPECT_EQ(reopened_head(), c4->Hash);
  // The state file kept between changes took no part of the failed ones.
  State replay = ch().ValidateChainAndRebuildState(ch().BlocksSnapshot()).value();
  ASSERT_TRUE(ch().SyncStateFile().ok());
  EXPECT_EQ(*ReadFile(statePath(dir_.str())), replay.EncodeFile());
}

TEST_F(AcceptTest, OrphanConnectsWhenItsParentArrives) {
  BlockPtr b1 = Build(genesis(), t0 + 1);
  BlockPtr b2 = Build(Extend(genesis(), b1), t0 + 2);
  EXPECT_TRUE(IsOrphan(Accept(b2)));
  EXPECT_EQ(ch().Height(), 0u);
  EXPECT_TRUE(Accept(b1).ok());
  EXPECT_EQ(ch().Height(), 2u);
  EXPECT_EQ(ch().OrphanPoolLen(), 0u);
  EXPECT_TRUE(PathExists(blockPath(dir_.str(), 2)));
}

TEST_F(AcceptTest, BestWaitingChildConnectsOthersStay) {
  BlockPtr p = Build(genesis(), t0 + 1);
  auto prefix = Extend(genesis(), p);
  BlockPtr c1 = Build(prefix, t0 + 2);
  BlockPtr c2 = Build(prefix, t0 + 3);
  EXPECT_TRUE(IsOrphan(Accept(c1)));
  EXPECT_TRUE(IsOrphan(Accept(c2)));
  EXPECT_TRUE(Accept(p).ok());
  // Both children compete for height 2, and the smaller hash wins. The loser's parent is then no
  // longer the head, so it keeps waiting.
  const BlockPtr& smaller = c1->Hash < c2->Hash ? c1 : c2;
  EXPECT_EQ(ch().BlocksSnapshot()[2]->Hash, smaller->Hash);
  EXPECT_EQ(ch().OrphanPoolLen(), 1u);
}

TEST_F(AcceptTest, TooManyTxsErrorIsWhatAcceptanceAnswers) {
  Mine();
  auto blocks = ch().BlocksSnapshot();
  auto over = [&](core::Block b) {
    b.Txs.resize(501);
    return b;
  };
  core::Block extends = *Build(blocks, t0 + 100);
  core::Block fork = *Build(std::vector<BlockPtr>(blocks.begin(), blocks.begin() + 1), t0 + 5);
  core::Block loose = extends;
  // With height 7 the parent would be at index 6, past the end of this short chain, so the orphan
  // checks answer instead of the block rules.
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

}  // namespace
}  // namespace norv::chain
