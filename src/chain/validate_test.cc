/*
 * Breaks a valid block in one way at a time and checks which error validation reports, then does
 * the same with the transactions inside a block. The structure cases call ValidateBlockBasic and
 * leave the chain alone; the transaction cases go through AcceptBlockFromPeer, so an accepted
 * block moves the head and the balances. Validation stops at its first failure, so the expected
 * texts depend on the order of the checks. A block edited after it was built is solved again when
 * the check under test comes after the hash check.
 */
#include <gtest/gtest.h>

#include <functional>

#include "testing/chain/chain_fixture.h"
#include "testing/expect_error.h"

namespace norv::chain {
namespace {

using testing::ChainTest;
using testing::NewKey;
using testing::SignProof;
using testing::SignTransfer;

class ValidateTest : public ChainTest {
 protected:
  // Re-solves b after a change so that later checks see a block with a valid hash.
  static void Resolve(core::Block& b) { ASSERT_TRUE(SolveProofOfWork(b).ok()); }

  // Checks b against the current head. Without a parent only prev is null; the prefix is still the
  // whole chain.
  Status Basic(const core::Block* b, bool with_parent = true) {
    auto blocks = ch().BlocksSnapshot();
    return ch().ValidateBlockBasic(b, with_parent ? blocks.back().get() : nullptr,
                                   BlockSeq(blocks));
  }
};

// The unchanged block is accepted first, so each later error comes from the change alone. Most
// changes also spoil the hash, but their own check comes before the hash is compared.
TEST_F(ValidateTest, BasicChecksInOrder) {
  const int64_t now = clock_.Unix();
  const core::Block good = BuildOnHead({}, now).value();
  ASSERT_TRUE(Basic(&good).ok());

  struct Case {
    const char* want;
    std::function<void(core::Block&)> change;
    bool with_parent = true;
  };
  const Case cases[] = {
      {"too many transactions: got 501, maximum 500",
       [](core::Block& b) {
         b.Txs.resize(501);
         b.TargetBits = 0;  // would fail later
       }},
      {"invalid target bits: 0", [](core::Block& b) { b.TargetBits = 0; }},
      {"invalid target bits: 257", [](core::Block& b) { b.TargetBits = 257; }},
      {"miner must be 40-char hex address",
       [](core::Block& b) {
         b.Miner = "xyz";
         // A second fault on purpose: the miner error must win, which shows that the miner is
         // checked before the previous hash.
         b.PrevHash = {};
       }},
      {"prev hash must be 32 bytes", [](core::Block& b) { b.PrevHash.resize(31); }},
      {"merkle root must be 32 bytes", [](core::Block& b) { b.MerkleRoot.clear(); }},
      {"missing prev for non-genesis block", [](core::Block&) {}, false},
      {"bad height: got 5, expected 1", [](core::Block& b) { b.Height = 5; }},
      {"prev hash mismatch", [](core::Block& b) { b.PrevHash[0] ^= 1; }},
      {"bad target bits: got 19, expected 18", [](core::Block& b) { b.TargetBits = 19; }},
      {"time went backwards", [](core::Block& b) { b.TimeUTC = kGenesisTime - 1; }},
      {"block time too far in the future", [=](core::Block& b) { b.TimeUTC = now + 7201; }},
      {"merkle root mismatch", [](core::Block& b) { b.MerkleRoot[0] ^= 1; }},
      {"block hash mismatch", [](core::Block& b) { b.Hash[31] ^= 1; }},
      {"invalid proof of work",
       [](core::Block& b) {
         // Moves to a nonce whose hash misses the target and stores that hash, so the hash check
         // passes and only the work test can fail. At 18 bits nearly every nonce misses, so one
         // turn is almost always enough.
         do {
           b.Nonce++;
           auto h = b.ComputeHash().value();
           b.Hash.assign(h.begin(), h.end());
         } while (HasLeadingZeroBits(b.Hash, b.TargetBits));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    core::Block b = good;
    c.change(b);
    EXPECT_ERROR(Basic(&b, c.with_parent), c.want);
  }
  EXPECT_ERROR(Basic(nullptr), "nil block");

  core::Block edge = BuildOnHead({}, now + 7200).value();  // exactly at the drift limit
  EXPECT_TRUE(Basic(&edge).ok());
  core::Block same_time = BuildOnHead({}, kGenesisTime).value();  // equal to the parent's time
  EXPECT_TRUE(Basic(&same_time).ok());
}

TEST_F(ValidateTest, TransactionsAndPayout) {
  Mine();  // the miner key now holds one subsidy
  const int64_t now = clock_.Unix();
  const std::string upper(40, 'A');
  auto accept = [&](std::vector<core::Transaction> txs, std::string miner = "") {
    core::Block b = BuildOnHead(std::move(txs), now).value();
    // A block with a replaced miner is solved again; otherwise it would stop at the hash check and
    // not reach the one under test.
    if (!miner.empty() || b.Miner.empty()) {
      b.Miner = miner;
      Resolve(b);
    }
    return ch().AcceptBlockFromPeer(std::make_shared<core::Block>(b));
  };
  const std::string to = NewKey().addr;
  struct Case {
    std::vector<core::Transaction> txs;
    const char* want;
  };
  // Nonces 1 and 3 leave a gap, so the second transaction fails after the first has passed. A
  // pointer of 257 characters is one more than the longest accepted below, and a new key has no
  // balance to spend.
  const Case cases[] = {
      {{SignTransfer(miner_, upper, 1, 1000, 1, now).value()}, "invalid recipient address"},
      {{SignTransfer(miner_, to, 1, 1000, 1, now).value(),
        SignTransfer(miner_, to, 1, 1000, 3, now).value()},
       "bad nonce"},
      {{SignProof(miner_, 1000, 1, now, std::string(257, 'p')).value()}, "pointer too long"},
      {{SignTransfer(NewKey(), to, 1, 1000, 1, now).value()}, "insufficient balance"},
  };
  for (const auto& c : cases) {
    EXPECT_ERROR(accept(c.txs), c.want);
    // A refused block must leave nothing behind. The head stays at the block from Mine, so each
    // case can start from nonce 1 again.
    EXPECT_EQ(ch().Height(), 1u);
  }
  core::Transaction bad_sig = SignTransfer(miner_, to, 1, 1000, 1, now).value();
  bad_sig.Sig[0] ^= 1;
  EXPECT_ERROR(accept({bad_sig}), "bad signature");

  core::Block no_miner = BuildOnHead({}, now).value();
  // ValidateBasic lets an empty miner through, so the error has to come from the payout step.
  no_miner.Miner.clear();
  Resolve(no_miner);
  EXPECT_ERROR(ch().AcceptBlockFromPeer(std::make_shared<core::Block>(no_miner)),
               "missing miner address");

  // A 256-byte pointer passes; an upper-case miner is credited under that exact text, and a
  // transaction may spend what an earlier one in the block received.
  const testing::TestKey second = NewKey();
  ASSERT_TRUE(accept({SignProof(miner_, 1000, 1, now, std::string(256, 'p')).value(),
                      SignTransfer(miner_, second.addr, 5000, 1000, 2, now).value(),
                      SignTransfer(second, to, 3000, 1000, 1, now).value()},
                     upper)
                  .ok());
  // The subsidy plus three fees of 1000, one from each transaction.
  EXPECT_EQ(ch().Balance(upper), 753968253u + 3000u);
  EXPECT_EQ(ch().Balance(std::string(40, 'a')), 0u);
  // Received 5000, then sent 3000 and paid a fee of 1000.
  EXPECT_EQ(ch().Balance(second.addr), 1000u);
  EXPECT_EQ(ch().Balance(to), 3000u);
  EXPECT_EQ(ch().Nonce(miner_.addr), 2u);
}

// Remembered signatures are keyed by hash and signature: a block carrying a pooled transaction
// under another signature is checked again and refused.
TEST_F(ChainTest, PooledTransactionUnderAnotherSignatureIsCheckedAgain) {
  Mine();
  const int64_t now = clock_.Unix();
  core::Transaction tx =
      testing::SignTransfer(miner_, testing::NewKey().addr, 1, 1000, 1, now).value();
  ASSERT_TRUE(ch().SubmitTx(tx).ok());
  core::Transaction resigned = tx;
  // Only the signature changes, so the hash stays the same and the signature part of the key alone
  // tells the two apart.
  resigned.Sig[10] ^= 0x20;
  core::Block b = BuildOnHead({resigned}, now).value();
  EXPECT_ERROR(ch().AcceptBlockFromPeer(std::make_shared<core::Block>(b)), "bad signature");
  // The refusal must not count against the hash: the same transaction with its first signature is
  // still accepted.
  core::Block good = BuildOnHead({tx}, now).value();
  EXPECT_TRUE(ch().AcceptBlockFromPeer(std::make_shared<core::Block>(good)).ok());
}

}  // namespace
}  // namespace norv::chain
