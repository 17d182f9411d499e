#include <gtest/gtest.h>

#include <functional>

#include "testing/chain_fixture.h"

namespace norv::chain {
namespace {

using testing::ChainTest;
using testing::NewKey;
using testing::SignedProof;
using testing::SignedTransfer;
using testing::TestKey;

class MempoolTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    Mine();
    now_ = clock_.Unix();
  }
  int64_t now_ = 0;
};

TEST_F(MempoolTest, AdmissionRefusalsInOrder) {
  const std::string to = NewKey().addr;
  auto transfer = [&](uint64_t amount, uint64_t fee, uint64_t nonce, int64_t t) {
    return SignedTransfer(miner_, to, amount, fee, nonce, t);
  };
  struct Case {
    const char* want;
    std::function<core::Transaction()> make;
  };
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
         tx.Type = 9;
         return tx;
       }},
      {"invalid tx: unknown tx type",
       [&] {
         auto tx = transfer(1, 1000, 1, now_);
         tx.Type = 9;
         return tx;
       }},
      {"invalid tx: proof_hash must be 32 bytes",
       [&] {
         auto tx = SignedProof(miner_, 1000, 1, now_);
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
       [&] { return SignedTransfer(miner_, std::string(40, 'A'), 1, 1000, 9, now_); }},
      {"pointer too long",
       [&] { return SignedProof(miner_, 1000, 9, now_, std::string(257, 'p')); }},
      {"invalid tx: bad nonce, got 2 want 1", [&] { return transfer(1, 1000, 2, now_); }},
      {"invalid tx: insufficient available balance, have 753968253 need 753968254",
       [&] { return transfer(753967254, 1000, 1, now_); }},
      {"invalid tx: amount overflow", [&] { return transfer(UINT64_MAX, 1000, 1, now_); }},
      {"invalid tx: insufficient available balance, have 0 need 1001",
       [&] { return SignedTransfer(NewKey(), to, 1, 1000, 1, now_); }},
      {"invalid tx: insufficient available balance for fee, have 0 need 1000",
       [&] { return SignedProof(NewKey(), 1000, 1, now_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Status s = ch().SubmitTx(c.make());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.want);
  }
  EXPECT_EQ(ch().MempoolLen(), 0u);

  // The edges that pass, then a duplicate (also when only the signature differs).
  EXPECT_TRUE(ch().SubmitTx(transfer(1, 1000, 1, now_ - 7200)).ok());
  EXPECT_TRUE(ch().SubmitTx(transfer(1, 1000, 2, now_ + 600)).ok());
  EXPECT_TRUE(ch().SubmitTx(SignedProof(miner_, 1000, 3, now_, std::string(256, 'p'))).ok());
  Status dup = ch().SubmitTx(transfer(1, 1000, 1, now_ - 7200));
  EXPECT_TRUE(dup.error().Is(ErrTxDuplicate));
  EXPECT_EQ(dup.error().message(), "duplicate tx");
  EXPECT_TRUE(ch().SubmitTx(transfer(1, 1000, 3, now_)).error().Is(ErrTxInvalid));
  EXPECT_EQ(ch().MempoolLen(), 3u);
}

TEST_F(MempoolTest, PendingSpendAndSenderLimit) {
  TestKey a = NewKey(), b = NewKey();
  Fund({a, b}, 10000);
  const std::string to = NewKey().addr;
  ASSERT_TRUE(ch().SubmitTx(SignedTransfer(a, to, 5000, 1000, 1, now_)).ok());
  EXPECT_EQ(ch().SubmitTx(SignedTransfer(a, to, 4000, 1000, 2, now_)).error().message(),
            "invalid tx: insufficient available balance, have 4000 need 5000");
  EXPECT_EQ(ch().SubmitTx(SignedProof(a, 5000, 2, now_)).error().message(),
            "invalid tx: insufficient available balance for fee, have 4000 need 5000");
  ASSERT_TRUE(ch().SubmitTx(SignedProof(a, 4000, 2, now_)).ok());

  // 25 pending entries of one sender: the next is refused whatever its nonce.
  const uint64_t confirmed = ch().Nonce(miner_.addr);
  for (uint64_t n = confirmed + 1; n <= confirmed + 25; ++n) {
    ASSERT_TRUE(ch().SubmitTx(SignedProof(miner_, 1000, n, now_)).ok()) << n;
  }
  Status limited = ch().SubmitTx(SignedProof(miner_, 1000, 99, now_));
  EXPECT_EQ(limited.error().message(), "too many pending txs from address");
  EXPECT_TRUE(limited.error().Is(ErrTxRateLimited));
  // The confirmed nonce counts: b's first transaction must carry nonce 1.
  EXPECT_EQ(ch().SubmitTx(SignedTransfer(b, to, 1, 1000, 0, now_)).error().message(),
            "invalid tx: bad nonce, got 0 want 1");
}

TEST_F(MempoolTest, FullPoolReportsOtherRefusalsFirst) {
  std::vector<TestKey> senders = FundedKeys(200, 100000);
  const std::string to = NewKey().addr;
  for (const auto& k : senders) {
    for (uint64_t n = 1; n <= 25; ++n) {
      ASSERT_TRUE(ch().SubmitTx(SignedTransfer(k, to, 1, 1000, n, now_)).ok());
    }
  }
  EXPECT_EQ(ch().MempoolLen(), 5000u);
  EXPECT_EQ(ch().SubmitTx(SignedTransfer(miner_, to, 1, 1000, ch().Nonce(miner_.addr) + 1, now_))
                .error()
                .message(),
            "mempool full");
  EXPECT_EQ(ch().SubmitTx(SignedTransfer(miner_, to, 1, 999, 1, now_)).error().message(),
            "fee too low");
}

TEST_F(MempoolTest, PeerBlockDropsConfirmedAndStaleEntriesKeepingOrder) {
  TestKey a = NewKey(), b = NewKey();
  Fund({a, b}, 100000);
  const std::string to = NewKey().addr;
  auto a1 = SignedTransfer(a, to, 1, 1000, 1, now_);
  auto b1 = SignedTransfer(b, to, 1, 1000, 1, now_);
  auto a2 = SignedTransfer(a, to, 2, 1000, 2, now_);
  auto a3 = SignedTransfer(a, to, 3, 1000, 3, now_);
  for (const auto& tx : {a1, b1, a2, a3}) ASSERT_TRUE(ch().SubmitTx(tx).ok());

  // A peer block confirms a1 and a different transaction under a's nonce 2.
  auto other_a2 = SignedTransfer(a, to, 99, 1000, 2, now_);
  core::Block blk = BuildOnHead({a1, other_a2}, now_);
  ASSERT_TRUE(ch().AcceptBlockFromPeer(std::make_shared<core::Block>(blk)).ok());
  auto pool = ch().MempoolSnapshot();
  ASSERT_EQ(pool.size(), 2u);
  EXPECT_EQ(pool[0], b1);
  EXPECT_EQ(pool[1], a3);
  // The pool's per-sender index follows: a's next nonce is 4.
  EXPECT_TRUE(ch().SubmitTx(SignedTransfer(a, to, 4, 1000, 4, now_)).ok());
}

}  // namespace
}  // namespace norv::chain
