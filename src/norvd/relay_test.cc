/*
 * Checks the random choice of peers, then the relay queues against real local HTTP servers. A gate
 * holds a peer's handlers so that a test can fill the queue behind a request known to be in
 * flight, then release it and compare the order of arrival. Outcomes and arrivals are recorded on
 * other threads, so the tests poll for them instead of reading them once.
 */
#include "norvd/relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/message.h"
#include "http/router.h"
#include "norvd/relay_queues.h"
#include "testing/eventually.h"
#include "testing/gate.h"
#include "testing/http/server_fixture.h"

namespace norv::norvd {
namespace {

// Distinct addresses that are only compared as strings; nothing connects to them.
std::vector<std::string> Peers(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("http://127.0.0." + std::to_string(i + 1) + ":1");
  return out;
}

TEST(RelayTest, TransactionTargetsAreAllPeersUpToTheFanoutThenARandomSubset) {
  std::mt19937_64 rng(7);
  for (int n : {0, 1, 3, 8}) EXPECT_EQ(PickRelayTargets(Peers(n), 8, rng), Peers(n)) << n;

  // Above the fan-out: exactly 8 distinct peers of the book, in its order, and over many draws
  // every peer is chosen about equally often (8 of 31: about 258 of 1000 draws each).
  const auto book = Peers(31);
  std::map<std::string, int> chosen;
  for (int draw = 0; draw < 1000; ++draw) {
    auto picked = PickRelayTargets(book, 8, rng);
    ASSERT_EQ(picked.size(), 8u);
    EXPECT_TRUE(std::is_sorted(picked.begin(), picked.end(), [&book](auto& a, auto& b) {
      return std::find(book.begin(), book.end(), a) < std::find(book.begin(), book.end(), b);
    }));
    for (const auto& p : picked) ++chosen[p];
  }
  ASSERT_EQ(chosen.size(), book.size());
  for (const auto& [peer, times] : chosen) {
    // The standard deviation is about 14 draws, so both limits lie more than five of them from
    // 258. The wide margin matters because the distribution may give different draws for the same
    // seed in another standard library.
    EXPECT_GT(times, 180) << peer;
    EXPECT_LT(times, 340) << peer;
  }
}

// A peer that records the paths posted to it; with `hold`, every request waits on the gate first.
class RecordingPeer {
 public:
  explicit RecordingPeer(testing::Gate* hold = nullptr, bool has_batch = true) : hold_(hold) {
    auto record = [this](const http::Request& r) {
      {
        std::lock_guard lock(mu_);
        paths_.push_back(r.path + " " + r.body);
      }
      // Raised after the path is stored and before the wait, so entered() == 1 means the request
      // is recorded and may still be held.
      ++entered_;
      if (hold_ != nullptr) hold_->Wait();
      return http::JsonResponse("{}\n");
    };
    router_.Handle("/submitTx", record);
    router_.Handle("/submitBlock", record);
    if (has_batch) {
      router_.Handle("/submitTxs", record);
    } else {
      // Records nothing, so a refused batch shows up neither in Paths() nor in entered().
      router_.Handle("/submitTxs",
                     [](const http::Request&) { return http::ErrorResponse(404, "not found"); });
    }
    http::ServerOptions options;
    options.worker_threads = 4;
    server_ = std::make_unique<testing::TestServer>(router_, options);
  }
  std::string Url() const { return server_->Url(""); }
  std::vector<std::string> Paths() {
    std::lock_guard lock(mu_);
    return paths_;
  }
  int entered() const { return entered_; }

 private:
  testing::Gate* hold_;
  http::Router router_;
  std::mutex mu_;
  std::vector<std::string> paths_;
  std::atomic<int> entered_{0};
  // Declared last so that it is destroyed first, while the router, mutex and list used by the
  // handlers still exist.
  std::unique_ptr<testing::TestServer> server_;
};

using testing::Eventually;

// Counts reported outcomes per target. The hook keeps a pointer to this object, so it must be
// declared before the RelayQueues that calls it and thus outlive its workers.
struct Outcomes {
  std::mutex mu;
  std::map<std::string, int> taken, failed;
  RelayQueues::Outcome Hook() {
    return [this](const std::string& target, bool ok) {
      std::lock_guard lock(mu);
      ++(ok ? taken : failed)[target];
    };
  }
  int Failed(const std::string& t) {
    std::lock_guard lock(mu);
    // A target with no outcome yet is inserted with zero, so polling before the first report
    // works.
    return failed[t];
  }
  int Taken(const std::string& t) {
    std::lock_guard lock(mu);
    return taken[t];
  }
};

// The range excludes `to`: Txs(0, 1) gives one payload, sent as /submitTx, while Txs(0, 25) gives
// a batch.
std::vector<RelayQueues::Payload> Txs(int from, int to) {
  std::vector<RelayQueues::Payload> out;
  for (int i = from; i < to; ++i) {
    out.push_back(std::make_shared<const std::string>("tx" + std::to_string(i)));
  }
  return out;
}

TEST(RelayQueuesTest, APeerThatNeverAnswersDelaysOnlyItself) {
  testing::Gate stall;
  RecordingPeer slow(&stall, /*has_batch=*/false);  // one /submitTx at a time, each held
  RecordingPeer honest;
  Outcomes outcomes;
  RelayQueues relay({.workers = 2, .max_txs_per_target = 1024, .timeout = std::chrono::seconds(30)},
                    outcomes.Hook());
  const std::vector<std::string> both = {slow.Url(), honest.Url()};
  for (int batch = 0; batch < 8; ++batch) relay.QueueTxs(both, Txs(batch * 25, batch * 25 + 25));
  // The block must be queued only once tx0 is in flight; queued earlier, it could overtake tx0 and
  // change the order checked below.
  ASSERT_TRUE(Eventually([&] { return slow.entered() == 1; }));

  relay.QueueBlock(both, std::make_shared<const std::string>("block"));
  ASSERT_TRUE(Eventually([&] { return honest.Paths().size() == 9; }));
  // The eight batches and the block (ahead of the batches still queued when it came).
  const auto got_honest = honest.Paths();
  EXPECT_EQ(std::count(got_honest.begin(), got_honest.end(), "/submitBlock block"), 1);
  EXPECT_EQ(slow.entered(), 1);  // still held on its first transaction
  EXPECT_TRUE(
      Eventually([&] { return outcomes.Taken(honest.Url()) == 9; }));  // told after the answer

  stall.Open();
  // The slow peer then gets the block ahead of its remaining transactions, which follow in order.
  ASSERT_TRUE(Eventually([&] { return slow.Paths().size() == 201; }));
  auto got = slow.Paths();
  EXPECT_EQ(got[0], "/submitTx tx0");
  EXPECT_EQ(got[1], "/submitBlock block");
  // The block sits at index 1, so tx i is found at i + 1. Each batch refused with 404 goes back to
  // the head of the queue as singles, which keeps its transactions ahead of later batches.
  for (int i = 1; i < 200; ++i)
    EXPECT_EQ(got[static_cast<size_t>(i) + 1], "/submitTx tx" + std::to_string(i));
  // The slow peer's 404 answers to /submitTxs are requeued without a report, so they do not count
  // as failures.
  EXPECT_EQ(outcomes.Failed(slow.Url()) + outcomes.Failed(honest.Url()), 0);
  EXPECT_EQ(relay.dropped_txs(), 0u);
}

TEST(RelayQueuesTest, AFullQueueDropsTheOldestTransactionsAndCountsNoFailure) {
  testing::Gate stall;
  RecordingPeer peer(&stall);
  Outcomes outcomes;
  RelayQueues relay({.workers = 1, .max_txs_per_target = 4, .timeout = std::chrono::seconds(30)},
                    outcomes.Hook());
  relay.QueueTxs({peer.Url()}, Txs(0, 1));
  ASSERT_TRUE(Eventually([&] { return peer.entered() == 1; }));
  for (int i = 1; i < 11; ++i) relay.QueueTxs({peer.Url()}, Txs(i, i + 1));
  // tx0 is in flight and outside the bound. Ten more against a bound of 4 drop tx1 to tx6, during
  // the QueueTxs calls themselves, so no polling is needed.
  EXPECT_EQ(relay.dropped_txs(), 6u);
  EXPECT_EQ(outcomes.Failed(peer.Url()), 0);

  stall.Open();
  ASSERT_TRUE(Eventually([&] { return outcomes.Taken(peer.Url()) == 5; }));
  EXPECT_EQ(peer.Paths(),
            (std::vector<std::string>{"/submitTx tx0", "/submitTx tx7", "/submitTx tx8",
                                      "/submitTx tx9", "/submitTx tx10"}));
  EXPECT_TRUE(Eventually([&] { return relay.ActiveTargets() == 0; }));
}

TEST(RelayQueuesTest, AnUnansweredTransactionEndsTheTargetsQueuedTransactions) {
  testing::Gate stall;
  RecordingPeer peer(&stall);
  Outcomes outcomes;
  RelayQueues relay(
      {.workers = 1, .max_txs_per_target = 64, .timeout = std::chrono::milliseconds(300)},
      outcomes.Hook());
  relay.QueueTxs({peer.Url()}, Txs(0, 1));
  ASSERT_TRUE(Eventually([&] { return peer.entered() == 1; }));
  relay.QueueTxs({peer.Url()}, Txs(1, 4));  // one batch of three
  relay.QueueTxs({peer.Url()}, Txs(4, 5));
  ASSERT_TRUE(Eventually([&] { return outcomes.Failed(peer.Url()) == 1; }));
  // The failure is reported before the queue is cleared, so the drop count is final only once the
  // target is gone.
  EXPECT_TRUE(Eventually([&] { return relay.ActiveTargets() == 0; }));
  // The batch of three and the single one; the unanswered tx0 counts as a failure, not as a drop.
  EXPECT_EQ(relay.dropped_txs(), 4u);
  EXPECT_EQ(peer.entered(), 1);
  // Lets the handler still waiting on the gate finish before the peer is destroyed.
  stall.Open();
}

}  // namespace
}  // namespace norv::norvd
