/*
 * Checks the helpers and the peer queries behind block synchronisation. The timing, address,
 * sorting and block-size tests call functions directly on fixed inputs. The query tests share a
 * fixture that runs an HTTP server, keeps one answer per request target, and holds a node and a
 * SyncContext built on a test chain. Such a test sets answers, calls a fetch or submit function
 * against that server, then compares the decoded value or the error text. Answers are replaced
 * between calls, so the order of steps within a test matters.
 */
#include "norvd/sync.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/hex.h"
#include "base/log.h"
#include "chain/config.h"
#include "core/json_form.h"
#include "http/router.h"
#include "testing/chain/chain_fixture.h"
#include "testing/expect_error.h"
#include "testing/http/server_fixture.h"

namespace norv::norvd {
namespace {

using namespace std::chrono_literals;

TEST(SyncTimingTest, BackoffDoublesUpToThirtySeconds) {
  std::vector<int64_t> waits;
  auto backoff = std::chrono::milliseconds(kFirstBackoff);
  for (int i = 0; i < 8; ++i) {
    waits.push_back(backoff.count());
    backoff = NextBackoff(backoff);
  }
  // Doubling 16000 would give 32000, so the seventh wait is capped at 30000; the eighth shows that
  // the cap holds.
  EXPECT_EQ(waits, (std::vector<int64_t>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}));
}

// Each task pauses 0.7 s while the book is small; beyond twelve peers the pause grows with the
// book, so the node's polls stay at about twelve per 0.7 s.
TEST(SyncTimingTest, PassPauseKeepsTheNodesPollsBounded) {
  // Beyond twelve peers the pause is 700 * peers / 12 with the fraction dropped: 13 peers give
  // 758.33, so 758, and 128 give 7466.67, so 7466.
  const std::pair<size_t, int64_t> cases[] = {{0, 700},   {1, 700},   {12, 700},  {13, 758},
                                              {24, 1400}, {63, 3675}, {128, 7466}};
  for (const auto& [peers, ms] : cases) EXPECT_EQ(PassPause(peers).count(), ms) << peers;
}

TEST(SyncTimingTest, LocalBaseURL) {
  // An unspecified host becomes the loopback address of its own family, so [::] turns into [::1],
  // while an empty host turns into 127.0.0.1. Other hosts pass through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:8080", "http://127.0.0.1:8080"},
      {":8080", "http://127.0.0.1:8080"},
      {"0.0.0.0:8080", "http://127.0.0.1:8080"},
      {"[::]:8080", "http://[::1]:8080"},
      {"[::1]:9", "http://[::1]:9"},
      {"localhost:7", "http://localhost:7"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(LocalBaseURL(in), want) << in;
}

// Listen addresses that do not split into host and port keep their text, but for an unspecified
// host.
TEST(SyncTimingTest, LocalBaseURLWithoutAPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"[::1]", "http://[::1]"},
      {"a:b:c", "http://a:b:c"},
      {"[localhost]:80", "http://[localhost]:80"},
      {"[::]", "http://[::1]"},
      {":::80", "http://127.0.0.1:80"},
      {"[::", "http://[::"},
      {"localhost", "http://localhost"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(LocalBaseURL(in), want) << in;
}

TEST(SortForPoolTest, SenderThenNonceAndUnknownSendersStayPut) {
  auto a = testing::NewKey(), b = testing::NewKey();
  if (a.addr > b.addr) std::swap(a, b);  // a sorts first
  auto tx = [](const testing::TestKey& k, uint64_t nonce) {
    return testing::SignTransfer(k, k.addr, 1, 1000, nonce, 1).value();
  };
  core::Transaction unknown = tx(a, 9);
  unknown.PubKey.resize(3);  // no sender can be derived
  std::vector<core::Transaction> txs = {tx(b, 3), tx(a, 2), tx(b, 1), tx(a, 1), tx(b, 2),
                                        unknown,  tx(b, 5), tx(a, 7), tx(a, 6)};
  SortForPool(txs);
  std::vector<std::pair<bool, uint64_t>> got;  // (sender is a, nonce); the unknown one is not a
  for (const auto& t : txs) got.emplace_back(t.PubKey == a.key.Pub, t.Nonce);
  // The unknown transaction splits the list in two, and each part is sorted by itself. The five
  // before it become a1, a2, b1, b2, b3; the three after it, b5, a7, a6, become a6, a7, b5. That
  // is why a's nonces 6 and 7 stay behind b's 3.
  std::vector<std::pair<bool, uint64_t>> want = {{true, 1},  {true, 2},  {false, 1},
                                                 {false, 2}, {false, 3}, {false, 9},
                                                 {true, 6},  {true, 7},  {false, 5}};
  EXPECT_EQ(got, want);
}

// Peer queries against a server whose answers the test sets per path.
class PeerQueryTest : public testing::ChainTest {
 protected:
  PeerQueryTest() {
    // Answers are looked up by the whole target, query included, so "/block?height=0" and
    // "/block?height=1" are separate entries. A target without an answer gets a 404. The lock is
    // needed because the server handles requests while the test's thread changes the map.
    router_.Handle("/", [this](const http::Request& r) {
      std::lock_guard<std::mutex> lock(mu_);
      ++requests_;
      auto it = answers_.find(r.target);
      if (it == answers_.end()) return http::ErrorResponse(404, "404 page not found");
      return it->second;
    });
  }
  void SetUp() override {
    testing::ChainTest::SetUp();
    // The node comes before the context, which keeps a reference to it.
    node_ = std::make_unique<Node>(dir_.str(), "", clock_.AsClock());
    ctx_.reset(new SyncContext{ch(), *node_, "127.0.0.1:1"});
  }
  void Answer(const std::string& target, int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[target] = http::Response{status, {}, std::move(body)};
  }
  std::string Base() const { return server_.Url(""); }

  std::mutex mu_;
  std::map<std::string, http::Response> answers_;
  int requests_ = 0;
  http::Router router_;
  // Declared after the router, the map and the mutex that its handler uses, so that it is
  // destroyed before them.
  testing::TestServer server_{router_};
  std::unique_ptr<Node> node_;
  // Declared after node_ so that it goes first: its destructor ends the tasks and still needs the
  // node.
  std::unique_ptr<SyncContext> ctx_;
};

TEST_F(PeerQueryTest, BlocksAndAddresses) {
  auto head = ch().HeadSnapshot();
  Answer("/head", 200, core::EncodeBlock(*head) + "\n");
  Answer("/block?height=0", 200, core::EncodeBlock(*head));
  Answer("/block?height=1", 404, "block not found\n");
  // An answer longer than the read limit is abandoned, not decoded.
  Answer("/block?height=2", 200, "[" + std::string(kBlockReadLimit, ' ') + "]");
  // The upper-case key and the extra "x" check that the decoder ignores case and skips unknown
  // fields.
  Answer("/addr", 200, R"({"PEERS":["a:1","http://b:2"],"x":1})");

  auto got = fetchHead(*ctx_, Base());
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->Hash, head->Hash);
  EXPECT_EQ(fetchBlock(*ctx_, Base(), 0)->Hash, head->Hash);
  EXPECT_ERROR(fetchBlock(*ctx_, Base(), 1), "block status 404: block not found");
  // The body is two bytes over the limit of 2 << 20 = 2097152, because of its brackets.
  EXPECT_ERROR(fetchBlock(*ctx_, Base(), 2), "block answer larger than 2097152 bytes");
  // The base ends in a slash here, yet the request must still arrive as "/addr"; "//addr" would
  // have no answer and give a 404.
  EXPECT_EQ(*fetchAddr(*ctx_, Base() + "/"), (std::vector<std::string>{"a:1", "http://b:2"}));

  // The cut is counted against the whole body: 70000 - 200 = 69800.
  Answer("/head", 500, std::string(70000, 'x'));
  // A peer's text is cut short: it goes into log lines.
  EXPECT_ERROR(fetchHead(*ctx_, Base()),
               "head status 500: " + std::string(kErrorTextShown, 'x') + " ... (69800 bytes cut)");

  // Enough failures in a row to ban the peer, which from here on is refused by the queries that
  // check for a ban.
  for (int i = 0; i < kBanFailures; ++i) node_->markPeerFailure(Base());
  int before = requests_;
  EXPECT_ERROR(fetchHead(*ctx_, Base()), "peer banned");
  EXPECT_ERROR(fetchBlock(*ctx_, Base(), 0), "peer banned");
  EXPECT_ERROR(fetchAddr(*ctx_, Base()), "peer banned");
  EXPECT_ERROR(checkPeerNetwork(*ctx_, Base()), "peer banned");
  EXPECT_EQ(requests_, before);  // no request made
  Answer("/mempool/raw", 200, R"({"count":0,"txs":[]})");
  EXPECT_TRUE(fetchPeerMempool(*ctx_, Base()).ok());  // the pool query asks a banned peer too
}

TEST(BlockReadLimitTest, TheLargestBlockTheChainTakesFitsTwice) {
  // Every field at its widest: 500 transactions, each pointer 256 bytes that all need a six-byte
  // escape, the largest numbers.
  core::Block b;
  b.Height = UINT64_MAX;
  b.Miner = std::string(40, 'F');
  b.PrevHash = b.MerkleRoot = b.Hash = Bytes(32, 0xff);
  b.TimeUTC = INT64_MIN;
  b.TargetBits = UINT32_MAX;
  b.Nonce = UINT64_MAX;
  core::Transaction tx;
  tx.Type = 2;
  tx.PubKey = tx.ProofHash = Bytes(32, 0xff);
  tx.Sig = Bytes(64, 0xff);
  tx.Nonce = tx.Fee = tx.Amount = UINT64_MAX;
  // The minimum is wider than the maximum in decimal, as its sign adds a character.
  tx.TimeUTC = INT64_MIN;
  tx.ProofType = UINT32_MAX;
  tx.To = std::string(40, 'f');
  tx.Pointer = std::string(256, '\x01');
  b.Txs.assign(static_cast<size_t>(chain::BuiltinConfig("").MaxBlockTx), tx);
  EXPECT_LT(2 * core::EncodeBlock(b).size(), kBlockReadLimit);
  b.Txs.clear();
  EXPECT_LT(2 * core::EncodeBlock(b).size(), kHeadReadLimit);
}

TEST_F(PeerQueryTest, PeerMempool) {
  auto k = testing::NewKey();
  std::string one =
      core::EncodeTransaction(testing::SignTransfer(k, k.addr, 1, 1000, 1, 1).value());
  // The stated count and the real list length are set separately, so that a case can make them
  // disagree. The list repeats one transaction, so duplicates count towards the length.
  auto pool = [&](int count, int n) {
    std::string body = fmt::format(R"({{"count":{},"txs":[)", count);
    for (int i = 0; i < n; ++i) body += (i ? "," : "") + one;
    return body + "]}";
  };
  struct Case {
    int count, n;
    std::string error;  // empty: n transactions
  };
  // The 5001 case states its true length, so it fails on the size limit and not on a mismatch;
  // 5000 is the largest pool accepted.
  const Case cases[] = {
      {2, 2, ""},
      {3, 2, "mempool count mismatch"},
      {5001, 5001, "peer mempool too large: 5001"},
      {5000, 5000, ""},
  };
  for (const Case& c : cases) {
    Answer("/mempool/raw", 200, pool(c.count, c.n));
    auto got = fetchPeerMempool(*ctx_, Base());
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got->size(), static_cast<size_t>(c.n));
    } else {
      EXPECT_ERROR(got, c.error);
    }
  }
  Answer("/mempool/raw", 503, "busy\n");
  EXPECT_ERROR(fetchPeerMempool(*ctx_, Base()), "mempool status 503: busy");
}

TEST_F(PeerQueryTest, SubmitLocalTakesOkAndOrphanAnswers) {
  // Blocks are submitted to the node's own address, so pointing it at the test server lets the
  // test choose the answer.
  ctx_->rpc_addr = "127.0.0.1:" + std::to_string(server_.port());
  auto head = ch().HeadSnapshot();
  EXPECT_ERROR(submitLocal(*ctx_, nullptr), "nil block");
  for (int status : {200, 202}) {
    Answer("/submitBlock", status, "{}");
    EXPECT_TRUE(submitLocal(*ctx_, &*head).ok()) << status;
  }
  Answer("/submitBlock", 400, "bad block\n");
  EXPECT_ERROR(submitLocal(*ctx_, &*head), "submitBlock status 400: bad block");
  // The same refusal must come back over a caller's own connection as over the shared client.
  http::Client::Session session(node_->client);
  EXPECT_ERROR(submitLocal(*ctx_, &*head, &session), "submitBlock status 400: bad block");
  ctx_->rpc_addr = "127.0.0.1:1";
  auto refused = submitLocal(*ctx_, &*head, &session);
  ASSERT_FALSE(refused.ok());
  // Compares just the start of the message, the method and URL, since the rest is the system's own
  // wording of the connection failure.
  EXPECT_TRUE(refused.error().message().starts_with("Post \"http://127.0.0.1:1/submitBlock\": "))
      << refused.error().message();
}

}  // namespace
}  // namespace norv::norvd
