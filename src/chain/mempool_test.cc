/*
 * Drives the pool's admission rules through SubmitTx and SubmitTxs on a real chain and compares
 * the exact refusal messages, so both the rules and their order are pinned down. The fixture mines
 * a block first, which gives miner_ a balance to spend, and the tests stamp their transactions
 * relative to the clock time read after it. Further tests cover the sender limit, a full pool, the
 * entries dropped when a peer's block arrives, and a batch compared with single submissions on a
 * twin chain.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "testing/chain/chain_fixture.h"
#include "testing/expect_error.h"

namespace norv::chain {
namespace {

using testing::ChainTest;
using testing::NewKey;
using testing::SignProof;
using testing::SignTransfer;
using testing::TempDir;
using testing::TestKey;

class MempoolTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    Mine();
    // Read once, so the offsets the tests add to it sit exactly on or just past the edges of the
    // time window.
    now_ = clock_.Unix();
  }
  int64_t now_ = 0;
};

// Most cases break later rules as well as the one they name, so the message shows which rule was
// reached first. Moving a check in CheckTxSignature or AdmitLocked can therefore fail a case even
// though the transaction is still refused.
TEST_F(MempoolTest, AdmissionRefusalsInOrder) {
  const std::string to = NewKey().addr;
  auto transfer = [&](uint64_t amount, uint64_t fee, uint64_t nonce, int64_t t) {
    return SignTransfer(miner_, to, amount, fee, nonce, t).value();
  };
  struct Case {
    const char* want;
    std::function<core::Transaction()> make;
  };
  // The limits are overstepped by one: 7201 seconds old against 7200, 601 ahead against 600, a
  // pointer of 257 against 256. The balance case needs 753967254 + 1000 = 753968254, one more than
  // the miner has.
  const Case cases[] = {
      {"invalid tx: invalid pubkey size",
       [&] {
         auto tx = transfer(0, 0, 9, 0);  // every later rule would fail too
         tx.PubKey.resize(31);
         return tx;
       }},
      {"invalid tx: invalid signature size",
       [&] {
         auto tx = transfer(0, 0, 9, 0);
         tx.Sig.resize(63);
         // The unknown type must stay hidden behind the signature size, which is checked first.
         tx.Type = 9;
         return tx;
       }},
      {"invalid tx: unknown tx type",
       [&] {
         auto tx = transfer(1, 1000, 1, now_);
         // Changed after signing, so the signature no longer fits either; the type has to be
         // reported before it.
         tx.Type = 9;
         return tx;
       }},
      {"invalid tx: proof_hash must be 32 bytes",
       [&] {
         auto tx = SignProof(miner_, 1000, 1, now_).value();
         tx.ProofHash.resize(31);
         return tx;
       }},
      {"invalid tx: bad signature",
       [&] {
         auto tx = transfer(0, 0, 9, 0);
         tx.Sig[0] ^= 1;
         return tx;
       }},
      {"fee too low", [&] { return transfer(0, 999, 9, 0); }},
      {"tx too old", [&] { return transfer(0, 1000, 9, now_ - 7201); }},
      {"tx too far in the future", [&] { return transfer(0, 1000, 9, now_ + 601); }},
      {"invalid tx", [&] { return transfer(0, 1000, 9, now_); }},
      {"invalid tx: invalid recipient address",
       [&] { return SignTransfer(miner_, std::string(40, 'A'), 1, 1000, 9, now_).value(); }},
      {"pointer too long",
       [&] { return SignProof(miner_, 1000, 9, now_, std::string(257, 'p')).value(); }},
      {"invalid tx: bad nonce, got 2 want 1", [&] { return transfer(1, 1000, 2, now_); }},
      {"invalid tx: insufficient available balance, have 753968253 need 753968254",
       [&] { return transfer(753967254, 1000, 1, now_); }},
      {"invalid tx: amount overflow", [&] { return transfer(UINT64_MAX, 1000, 1, now_); }},
      {"invalid tx: insufficient available balance, have 0 need 1001",
       [&] { return SignTransfer(NewKey(), to, 1, 1000, 1, now_).value(); }},
      {"invalid tx: insufficient available balance for fee, have 0 need 1000",
       [&] { return SignProof(NewKey(), 1000, 1, now_).value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Status s = ch().SubmitTx(c.make());
    ASSERT_FALSE(s.ok());
    EXPECT_ERROR(s, c.want);
  }
  // No refused transaction may leave an entry behind; the next one needs nonce 1, which a leftover
  // would have raised.
  EXPECT_EQ(ch().MempoolLen(), 0u);

  // The edges that pass, then a duplicate (also when only the signature differs).
  EXPECT_TRUE(ch().SubmitTx(transfer(1, 1000, 1, now_ - 7200)).ok());
  EXPECT_TRUE(ch().SubmitTx(transfer(1, 1000, 2, now_ + 600)).ok());
  EXPECT_TRUE(ch().SubmitTx(SignProof(miner_, 1000, 3, now_, std::string(256, 'p')).value()).ok());
  // Nonce 1 is now wrong too, as 4 is wanted, so this also shows that the duplicate check runs
  // before the nonce check.
  Status dup = ch().SubmitTx(transfer(1, 1000, 1, now_ - 7200));
  EXPECT_ERROR(dup, "duplicate tx");
  EXPECT_TRUE(!dup.ok() && dup.error().Is(ErrTxDuplicate));
  // Nonce 3 is held by the proof above, but this transfer has another hash, so it is refused for
  // its nonce and not as a duplicate.
  Status gap = ch().SubmitTx(transfer(1, 1000, 3, now_));
  EXPECT_TRUE(!gap.ok() && gap.error().Is(ErrTxInvalid));
  EXPECT_EQ(ch().MempoolLen(), 3u);
}

// The first transfer reserves 5000 + 1000 of a's 10000, which leaves 4000 for whatever a sends
// next, though nothing is confirmed yet.
TEST_F(MempoolTest, PendingSpendAndSenderLimit) {
  TestKey a = NewKey(), b = NewKey();
  Fund({a, b}, 10000);
  const std::string to = NewKey().addr;
  ASSERT_TRUE(ch().SubmitTx(SignTransfer(a, to, 5000, 1000, 1, now_).value()).ok());
  EXPECT_ERROR(ch().SubmitTx(SignTransfer(a, to, 4000, 1000, 2, now_).value()),
               "invalid tx: insufficient available balance, have 4000 need 5000");
  EXPECT_ERROR(ch().SubmitTx(SignProof(a, 5000, 2, now_).value()),
               "invalid tx: insufficient available balance for fee, have 4000 need 5000");
  // A fee equal to all that is left passes: a's reserved sum is now its whole balance.
  ASSERT_TRUE(ch().SubmitTx(SignProof(a, 4000, 2, now_).value()).ok());

  // 25 pending entries of one sender: the next is refused whatever its nonce.
  const uint64_t confirmed = ch().Nonce(miner_.addr);
  // Funding may have used some of the miner's nonces, so the run starts from the confirmed one.
  for (uint64_t n = confirmed + 1; n <= confirmed + 25; ++n) {
    ASSERT_TRUE(ch().SubmitTx(SignProof(miner_, 1000, n, now_).value()).ok()) << n;
  }
  Status limited = ch().SubmitTx(SignProof(miner_, 1000, 99, now_).value());
  EXPECT_ERROR(limited, "too many pending txs from address");
  EXPECT_TRUE(!limited.ok() && limited.error().Is(ErrTxRateLimited));
  // The confirmed nonce counts: b's first transaction must carry nonce 1.
  EXPECT_ERROR(ch().SubmitTx(SignTransfer(b, to, 1, 1000, 0, now_).value()),
               "invalid tx: bad nonce, got 0 want 1");
}

// One sender may hold only 25 entries, so it takes 200 senders to reach the 5000 that fill the
// pool. Each spends 25 * 1001 = 25025 of its 100000, so no balance gets in the way.
TEST_F(MempoolTest, FullPoolReportsOtherRefusalsFirst) {
  std::vector<TestKey> senders = FundedKeys(200, 100000);
  const std::string to = NewKey().addr;
  for (const auto& k : senders) {
    for (uint64_t n = 1; n <= 25; ++n) {
      ASSERT_TRUE(ch().SubmitTx(SignTransfer(k, to, 1, 1000, n, now_).value()).ok());
    }
  }
  EXPECT_EQ(ch().MempoolLen(), 5000u);
  EXPECT_EQ(
      ch().SubmitTx(SignTransfer(miner_, to, 1, 1000, ch().Nonce(miner_.addr) + 1, now_).value())
          .error()
          .message(),
      "mempool full");
  // The fee is checked long before capacity, so the full pool is not mentioned.
  EXPECT_ERROR(ch().SubmitTx(SignTransfer(miner_, to, 1, 999, 1, now_).value()), "fee too low");
}

// After the block a's confirmed nonce is 2. a1 goes because it was confirmed, a2 because its nonce
// is spent, while a3 with nonce 3 stays behind b1, as it was submitted.
TEST_F(MempoolTest, PeerBlockDropsConfirmedAndStaleEntriesKeepingOrder) {
  TestKey a = NewKey(), b = NewKey();
  Fund({a, b}, 100000);
  const std::string to = NewKey().addr;
  auto a1 = SignTransfer(a, to, 1, 1000, 1, now_).value();
  auto b1 = SignTransfer(b, to, 1, 1000, 1, now_).value();
  auto a2 = SignTransfer(a, to, 2, 1000, 2, now_).value();
  auto a3 = SignTransfer(a, to, 3, 1000, 3, now_).value();
  for (const auto& tx : {a1, b1, a2, a3}) ASSERT_TRUE(ch().SubmitTx(tx).ok());

  // A peer block confirms a1 and a different transaction under a's nonce 2.
  auto other_a2 = SignTransfer(a, to, 99, 1000, 2, now_).value();
  core::Block blk = BuildOnHead({a1, other_a2}, now_).value();
  ASSERT_TRUE(ch().AcceptBlockFromPeer(std::make_shared<core::Block>(blk)).ok());
  auto pool = ch().MempoolSnapshot();
  ASSERT_EQ(pool.size(), 2u);
  EXPECT_EQ(pool[0], b1);
  EXPECT_EQ(pool[1], a3);
  // The pool's per-sender index follows: a's next nonce is 4.
  EXPECT_TRUE(ch().SubmitTx(SignTransfer(a, to, 4, 1000, 4, now_).value()).ok());
}

TEST_F(MempoolTest, BatchAdmitsAsOneByOneInOrder) {
  // Two chains on the same blocks: one takes the batch, the other each transaction in turn.
  std::vector<TestKey> senders = FundedKeys(4, 100000);
  // Declared before the twin so that the directory is removed only after the chain using it is
  // gone.
  TempDir twin_dir;
  ASSERT_TRUE(ch().SyncStateFile().ok());  // no state file write under way while it is copied
  std::filesystem::copy(
      dir_.str(), twin_dir.str(),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  auto twin = NewChain(testing::NodeConfig(twin_dir.str()), clock_.AsClock());
  ASSERT_TRUE(twin.ok()) << twin.error().message();

  // Every sender's nonces out of order and with gaps, repeats, forged signatures and a bad fee:
  // an outcome often depends on what the batch admitted before it.
  const std::string to = NewKey().addr;
  std::vector<core::Transaction> batch;
  // Forty transactions, of which 16 are admitted. Sender 0 gets nonces 1 to 6 in and loses 7 to a
  // forged signature; sender 1 stops after 5, sender 2 after 2 and sender 3 after 3, since one
  // refused nonce leaves a gap that blocks every later one.
  for (uint64_t n : {1, 3, 2, 3, 1, 4, 6, 5, 6, 7}) {
    for (size_t k = 0; k < senders.size(); ++k) {
      auto tx = SignTransfer(senders[k], to, 1000 * n + k, 1000, n, now_).value();
      if ((n + k) % 7 == 0) tx.Sig[5] ^= 1;
      if ((n * 3 + k) % 11 == 0) tx.Fee = 999;
      batch.push_back(tx);
    }
  }
  // The batch is passed as a copy, because the twin still needs the same transactions below.
  std::vector<Status> got = ch().SubmitTxs(batch);
  ASSERT_EQ(got.size(), batch.size());
  size_t admitted = 0;
  for (size_t i = 0; i < batch.size(); ++i) {
    Status want = (*twin)->SubmitTx(batch[i]);
    EXPECT_EQ(got[i].ok(), want.ok()) << i;
    if (!want.ok() && !got[i].ok()) {
      EXPECT_EQ(got[i].error().message(), want.error().message()) << i;
    }
    admitted += want.ok();
  }
  // These bounds keep the comparison meaningful: a batch that was nearly all admitted or nearly
  // all refused would prove little.
  EXPECT_GT(admitted, 8u);
  EXPECT_LT(admitted, batch.size() - 8);
  // Equal messages are not enough; both pools must also hold the same transactions in the same
  // order.
  EXPECT_EQ(ch().MempoolSnapshot(), (*twin)->MempoolSnapshot());
  EXPECT_TRUE(ch().SubmitTxs({}).empty());
}

}  // namespace
}  // namespace norv::chain
