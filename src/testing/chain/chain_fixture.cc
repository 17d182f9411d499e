/*
 * Builds blocks by hand and drives a real chain engine kept in a temporary directory. Open creates
 * chain_, which the other ChainTest methods use, so it must succeed first. Fund signs transfers
 * from miner_, submits them and has Mine put them into blocks. BuildOnHead only returns a block
 * and leaves the chain unchanged.
 */
#include "testing/chain/chain_fixture.h"

namespace norv::testing {

Result<core::Block> BuildBlock(const chain::Config& cfg, const std::vector<chain::BlockPtr>& prefix,
                               const std::string& miner, std::vector<core::Transaction> txs,
                               int64_t time) {
  // The prefix must hold at least one block, since back() on an empty vector is undefined.
  const core::Block& parent = *prefix.back();
  core::Block b;
  b.Height = parent.Height + 1;
  b.Miner = miner;
  b.PrevHash = parent.Hash;
  b.TimeUTC = time;
  b.TargetBits = chain::nextTargetBitsFor(chain::BlockSeq(prefix), chain::WithDefaults(cfg));
  b.Txs = std::move(txs);
  NORV_ASSIGN_OR_RETURN(auto root, chain::computeMerkleFromTxs(b.Txs));
  b.MerkleRoot.assign(root.begin(), root.end());
  // Solved last, because the proof of work covers header fields set above.
  NORV_RETURN_IF_ERROR(chain::SolveProofOfWork(b));
  return b;
}

chain::Config NodeConfig(const std::string& datadir) { return chain::BuiltinConfig(datadir); }

chain::BlockPtr TaggedBlock(uint64_t height, uint8_t tag) {
  auto b = std::make_shared<core::Block>();
  b->Height = height;
  b->Hash.assign(32, tag);
  b->PrevHash.assign(32, 0);
  return b;
}

void ChainTest::Open() {
  // Destroys the old chain before another opens on the same directory, so calling Open again acts
  // as a restart.
  chain_.reset();
  chain::Config cfg = NodeConfig(dir_.str());
  cfg.WholeBlocksKept = whole_blocks_kept_;
  auto ch = chain::NewChain(std::move(cfg), clock_.AsClock());
  ASSERT_TRUE(ch.ok()) << ch.error().message();
  chain_ = std::move(ch).value();
}

chain::BlockPtr ChainTest::Mine() {
  auto b = chain_->MineOneBlock(miner_.addr);
  EXPECT_TRUE(b.ok()) << b.error().message();
  return b.ok() ? *b : nullptr;
}

void ChainTest::Fund(const std::vector<TestKey>& keys, uint64_t amount) {
  for (size_t i = 0; i < keys.size(); i += 25) {
    // Read again for each batch; from 0, the first 25 transfers carry nonces 1 to 25.
    uint64_t nonce = chain_->Nonce(miner_.addr);
    for (size_t j = i; j < std::min(keys.size(), i + 25); ++j) {
      auto tx = SignTransfer(miner_, keys[j].addr, amount, 1000, ++nonce, clock_.Unix());
      ASSERT_TRUE(tx.ok()) << tx.error().message();
      Status s = chain_->SubmitTx(std::move(tx).value());
      ASSERT_TRUE(s.ok()) << s.error().message();
    }
    Mine();
  }
}

std::vector<TestKey> ChainTest::FundedKeys(size_t n, uint64_t amount) {
  std::vector<TestKey> keys(n);
  for (auto& k : keys) k = NewKey();
  Fund(keys, amount);
  return keys;
}

// The new miner key keeps blocks with equal transactions and time distinct.
Result<core::Block> ChainTest::BuildOnHead(std::vector<core::Transaction> txs, int64_t time) {
  return BuildBlock(chain_->Cfg, chain_->BlocksSnapshot(), NewKey().addr, std::move(txs), time);
}

}  // namespace norv::testing
