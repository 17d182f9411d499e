/*
 * Makes keys, signed transactions and solved blocks, and runs a chain engine on a temporary
 * directory and a settable clock. The builders return plain values, so a failed signing or proof
 * of work is recorded as a test failure here and the object is still returned. Open has to succeed
 * before the other ChainTest methods, which all reach through chain_.
 */
#include "testing/chain_fixture.h"

namespace norv::testing {

TestKey NewKey() {
  TestKey k{core::Generate().value(), ""};
  k.addr = core::AddressFromPub(k.key.Pub);
  return k;
}

core::Transaction SignedTransfer(const TestKey& from, const std::string& to, uint64_t amount,
                                 uint64_t fee, uint64_t nonce, int64_t time) {
  core::Transaction tx;
  tx.Type = core::TxTransfer;
  tx.PubKey = from.key.Pub;
  tx.Nonce = nonce;
  tx.Fee = fee;
  tx.TimeUTC = time;
  tx.To = to;
  tx.Amount = amount;
  // Signed after every field is filled in, since the signature must match the final contents.
  EXPECT_TRUE(tx.Sign(from.key.Priv).ok());
  return tx;
}

core::Transaction SignedProof(const TestKey& from, uint64_t fee, uint64_t nonce, int64_t time,
                              std::string pointer) {
  core::Transaction tx;
  tx.Type = core::TxProofCommit;
  tx.PubKey = from.key.Pub;
  tx.Nonce = nonce;
  tx.Fee = fee;
  tx.TimeUTC = time;
  // The digest and type are fixed, so proofs from one key differ only by fee, nonce, time and
  // pointer.
  tx.ProofHash = Bytes(32, 0xab);
  tx.ProofType = 1;
  tx.Pointer = std::move(pointer);
  EXPECT_TRUE(tx.Sign(from.key.Priv).ok());
  return tx;
}

core::Block BuildBlock(const chain::Config& cfg, const std::vector<chain::BlockPtr>& prefix,
                       const std::string& miner, std::vector<core::Transaction> txs, int64_t time) {
  const core::Block& parent = *prefix.back();
  core::Block b;
  b.Height = parent.Height + 1;
  b.Miner = miner;
  b.PrevHash = parent.Hash;
  b.TimeUTC = time;
  // The target depends on the blocks before, so the prefix must run from genesis to the parent.
  // WithDefaults lets a caller pass NodeConfig's result as it is.
  b.TargetBits = chain::nextTargetBitsFor(chain::BlockSeq(prefix), chain::WithDefaults(cfg));
  b.Txs = std::move(txs);
  // Reads b.Txs because txs has already been moved from.
  auto root = chain::computeMerkleFromTxs(b.Txs).value();
  b.MerkleRoot.assign(root.begin(), root.end());
  EXPECT_TRUE(chain::SolveProofOfWork(b).ok());
  return b;
}

chain::Config NodeConfig(const std::string& datadir) { return chain::BuiltinConfig(datadir); }

void ChainTest::Open() {
  chain_.reset();
  auto ch = chain::NewChain(NodeConfig(dir_.str()), clock_.AsClock());
  ASSERT_TRUE(ch.ok()) << ch.error().message();
  chain_ = std::move(ch).value();
}

chain::BlockPtr ChainTest::Mine() {
  auto b = chain_->MineOneBlock(miner_.addr);
  EXPECT_TRUE(b.ok()) << b.error().message();
  // EXPECT_TRUE does not stop the test, so after a failure the caller goes on with a null block.
  return b.ok() ? *b : nullptr;
}

void ChainTest::Fund(const std::vector<TestKey>& keys, uint64_t amount) {
  // Each round takes up to 25 keys and ends with a mined block: 60 keys make rounds of 25, 25 and
  // 10.
  for (size_t i = 0; i < keys.size(); i += 25) {
    uint64_t nonce = chain_->Nonce(miner_.addr);
    for (size_t j = i; j < std::min(keys.size(), i + 25); ++j) {
      Status s = chain_->SubmitTx(
          SignedTransfer(miner_, keys[j].addr, amount, 1000, ++nonce, clock_.Unix()));
      ASSERT_TRUE(s.ok()) << s.error().message();
    }
    Mine();
  }
}

std::vector<TestKey> ChainTest::FundedKeys(size_t n, uint64_t amount) {
  std::vector<TestKey> keys(n);
  for (auto& k : keys) k = NewKey();
  // A failed assertion in Fund leaves only Fund, so the keys are returned even if some were not
  // funded.
  Fund(keys, amount);
  return keys;
}

core::Block ChainTest::BuildOnHead(std::vector<core::Transaction> txs, int64_t time) {
  return BuildBlock(chain_->Cfg, chain_->BlocksSnapshot(), NewKey().addr, std::move(txs), time);
}

}  // namespace norv::testing
