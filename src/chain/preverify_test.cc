#include <gtest/gtest.h>

#include "base/file.h"
#include "base/hex.h"
#include "core/json_form.h"
#include "testing/chain/chain_fixture.h"
#include "testing/expect_error.h"

namespace norv::chain {
namespace {

using testing::ChainTest;
using testing::NewKey;
using testing::SignTransfer;

// The parallel signature pass at load changes nothing about which error a stored chain reports:
// the first failing rule in block order, here a bad nonce in block 2, not the bad signature that
// block 3 holds.
TEST_F(ChainTest, ReloadReportsTheFirstErrorInBlockOrder) {
  Mine();
  const int64_t now = clock_.Unix();
  const std::string to = testing::NewKey().addr;
  std::vector<core::Transaction> txs;
  for (uint64_t n = 1; n <= 40; ++n) {
    txs.push_back(testing::SignTransfer(miner_, to, 1, 1000, n == 40 ? 42 : n, now).value());
  }
  auto prefix = ch().BlocksSnapshot();
  auto b2 = std::make_shared<core::Block>(
      testing::BuildBlock(ch().Cfg, prefix, miner_.addr, txs, now).value());
  prefix.push_back(b2);
  core::Transaction forged = testing::SignTransfer(miner_, to, 1, 1000, 41, now).value();
  forged.Sig[0] ^= 1;
  auto b3 = testing::BuildBlock(ch().Cfg, prefix, miner_.addr, {forged}, now).value();
  ASSERT_TRUE(ch().SaveBlockToDisk(*b2).ok());
  ASSERT_TRUE(ch().SaveBlockToDisk(b3).ok());
  auto r = NewChain(testing::NodeConfig(dir_.str()), clock_.AsClock());
  EXPECT_ERROR(r, blockPath(dir_.str(), 2) + ": bad nonce");  // b2, not b3
}

// A stored chain whose transactions fill many chunks of the parallel pass, which runs beside the
// sequential checks: a good one reloads to the same state and indexes, and a bad one reports the
// first failing rule in block order, wherever the pass stands when the checks reach it.
TEST_F(ChainTest, ReloadOfManyBlocksReportsTheFirstErrorInBlockOrder) {
  Mine();
  const int64_t now = clock_.Unix();
  const std::string to = NewKey().addr;
  constexpr int kBlocks = 4;
  constexpr int kTxs = 150;  // per block; the pass takes 64 at a time
  struct Fault {
    int block;  // 2 .. 1 + kBlocks
    int index;
    bool forge;  // a forged signature, else a wrong nonce
  };
  struct Case {
    std::vector<Fault> faults;
    int failing_block;  // 0: the chain reloads
    std::string error;
  };
  const Case cases[] = {
      {{}, 0, ""},
      {{{4, 77, true}}, 4, "bad signature"},
      {{{5, 149, true}}, 5, "bad signature"},
      {{{2, 0, true}, {5, 3, true}}, 2, "bad signature"},
      {{{3, 10, false}, {4, 5, true}}, 3, "bad nonce"},
      {{{3, 140, true}, {4, 0, false}}, 3, "bad signature"},
  };
  const auto base = ch().BlocksSnapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error + " in block " + std::to_string(c.failing_block));
    auto prefix = base;
    uint64_t nonce = 0;
    for (int h = 2; h < 2 + kBlocks; ++h) {
      std::vector<core::Transaction> txs;
      for (int i = 0; i < kTxs; ++i) {
        ++nonce;
        uint64_t tx_nonce = nonce;
        bool forge = false;
        for (const auto& f : c.faults) {
          if (f.block != h || f.index != i) continue;
          forge = forge || f.forge;
          if (!f.forge) tx_nonce += 1000;
        }
        core::Transaction tx = SignTransfer(miner_, to, 1, 1000, tx_nonce, now).value();
        if (forge) tx.Sig[5] ^= 1;
        txs.push_back(std::move(tx));
      }
      auto b = std::make_shared<core::Block>(
          testing::BuildBlock(ch().Cfg, prefix, miner_.addr, std::move(txs), now).value());
      ASSERT_TRUE(ch().SaveBlockToDisk(*b).ok());
      prefix.push_back(std::move(b));
    }
    auto r = NewChain(testing::NodeConfig(dir_.str()), clock_.AsClock());
    if (c.failing_block != 0) {
      EXPECT_ERROR(r, blockPath(dir_.str(), c.failing_block) + ": " + c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    const Chain& reloaded = **r;
    EXPECT_EQ(reloaded.Height(), 1u + kBlocks);
    EXPECT_EQ(reloaded.Balance(to), uint64_t{kBlocks} * kTxs);
    EXPECT_EQ(reloaded.Nonce(miner_.addr), uint64_t{kBlocks} * kTxs);
    const auto sent = reloaded.AddressTxs(to);
    ASSERT_EQ(sent.size(), size_t{kBlocks} * kTxs);
    EXPECT_EQ(sent.back().tx().Nonce, uint64_t{kBlocks} * kTxs);
    EXPECT_EQ(sent.back().height(), 1u + kBlocks);
    auto hash = sent[200].tx().Hash();
    ASSERT_TRUE(hash.ok());
    auto found = reloaded.FindConfirmedTx(HexEncode(*hash));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->tx.Nonce, 201u);
  }
}

// A large block from a peer has its signatures checked on all cores before the lock, while its
// file is written under a temporary name of its own; the outcome is the one of the plain checks, a
// forged signature included, and no temporary file outlives the call, whatever its end.
TEST_F(ChainTest, LargePeerBlockIsCheckedLikeAnyOther) {
  Mine();
  const int64_t now = clock_.Unix();
  std::vector<testing::TestKey> senders = FundedKeys(4, 100000);
  const std::string to = NewKey().addr;
  std::vector<core::Transaction> txs;
  for (uint64_t n = 1; n <= 25; ++n) {
    for (const auto& k : senders) txs.push_back(SignTransfer(k, to, 10, 1000, n, now).value());
  }
  const std::string blocks = blocksDir(dir_.str());
  auto temporaries = [&] {
    std::vector<std::string> out;
    const auto entries = ListDir(blocks).value();
    for (const auto& e : entries) {
      if (!e.name.ends_with(".json")) out.push_back(e.name);
    }
    return out;
  };
  std::vector<core::Transaction> forged_txs = txs;
  forged_txs[70].Sig[3] ^= 1;
  core::Block forged = BuildOnHead(forged_txs, now).value();
  EXPECT_ERROR(ch().AcceptBlockFromPeer(std::make_shared<core::Block>(forged)), "bad signature");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});

  core::Block good = BuildOnHead(txs, now).value();
  // The file written ahead fails as any block file write does: nothing changes.
  ch().SetFileFaultForTest([](std::string_view op, const std::string& path) -> Status {
    return op == "write" && path.ends_with(".tmp") ? Error("no space left on device") : Ok();
  });
  Status s = ch().AcceptBlockFromPeer(std::make_shared<core::Block>(good));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().Is(kStoreFailed));
  EXPECT_EQ(ch().Height(), 2u);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  ch().SetFileFaultForTest(nullptr);

  ASSERT_TRUE(ch().AcceptBlockFromPeer(std::make_shared<core::Block>(good)).ok());
  EXPECT_EQ(ch().Balance(to), 1000u);
  EXPECT_EQ(ch().Height(), 3u);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(blockPath(dir_.str(), 3)).value(), core::EncodeBlock(good));

  // What a crash leaves under a temporary name is removed when the chain is opened again.
  ASSERT_TRUE(WriteFile(blockPath(dir_.str(), 4) + ".7.tmp", "{", 0644).ok());
  Open();
  EXPECT_EQ(ch().Height(), 3u);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace norv::chain
