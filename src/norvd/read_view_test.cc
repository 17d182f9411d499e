#include "norvd/read_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "base/json.h"
#include "core/json_form.h"
#include "norvd/handlers.h"
#include "testing/chain/chain_fixture.h"

namespace norv::norvd {
namespace {

using testing::BuildBlock;
using testing::NewKey;
using testing::SignTransfer;

// A block kept in the orphan pool, recognised by its kind as the node recognises it.
::testing::AssertionResult StoredOrphan(const Status& s) {
  if (!s.ok() && s.error().Is(chain::kStoredOrphan) &&
      s.error().message() == chain::kStoredOrphanText) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << (s.ok() ? "accepted" : "refused with \"" + s.error().message() + "\"")
         << "; expected a stored orphan";
}

// The /blocks answer as a plain walk of a chain computes it: the newest `limit` blocks, newest
// first, each row encoded in turn.
std::string PlainBlocks(const std::vector<chain::BlockPtr>& blocks, uint64_t limit) {
  const uint64_t top = blocks.back()->Height;
  const uint64_t start = top + 1 >= limit ? top + 1 - limit : 0;
  json::Writer w;
  w.BeginObject().Key("blocks").BeginArray();
  for (uint64_t h = top + 1; h-- > start;) {
    const core::Block& b = *blocks[h];
    w.BeginObject();
    w.Key("height").Uint(b.Height);
    w.Key("hash").String(HexEncode(b.Hash));
    w.Key("prev_hash").String(HexEncode(b.PrevHash));
    w.Key("miner").String(b.Miner);
    w.Key("time_utc").Int(b.TimeUTC);
    w.Key("target_bits").Uint(b.TargetBits);
    w.Key("nonce").Uint(b.Nonce);
    w.Key("tx_count").Uint(b.Txs.size());
    w.EndObject();
  }
  w.EndArray().Key("count").Uint(top + 1 - start).Key("height").Uint(top).EndObject();
  return w.Take() + "\n";
}

// The head block as a snapshot of it is written (an empty transaction list as null).
std::string PlainHead(const std::vector<chain::BlockPtr>& blocks) {
  core::Block copy = *blocks.back();
  copy.txs_null = copy.Txs.empty();
  json::Writer w;
  core::WriteBlock(w, copy);
  return w.Take() + "\n";
}

class ReadViewTest : public testing::ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    views_ = std::make_unique<ViewPublisher>(ch(), node_,
                                             ViewSettings{node_.selfBase, "miner-addr", 60});
    ch().SetChangeHook([this] { views_->Refresh(); });
    node_.SetPeersChangedHook([this] { views_->Refresh(); });
    ctx_ = std::make_unique<NodeContext>(
        NodeContext{ch(), node_, *views_, "miner-addr", testing::NodeConfig(dir_.str()), {}, {}});
  }

  http::Response Get(http::Response (*handler)(const NodeContext&, const http::Request&),
                     std::string query = "") {
    http::Request r;
    r.method = "GET";
    r.raw_query = std::move(query);
    return handler(*ctx_, r);
  }

  std::string StatusText(const std::vector<chain::BlockPtr>& blocks, size_t mempool, size_t peers) {
    const core::Block& head = *blocks.back();
    return fmt::format(
        R"({{"base":"{}","block_time_sec":60,"head_hash":"{}","height":{},"mempool":{},)"
        R"("miner":"miner-addr","ok":true,"peers":{},"reward":753968253,"targetBits":{}}})"
        "\n",
        node_.selfBase, HexEncode(head.Hash), head.Height, mempool, peers, head.TargetBits);
  }

  // Every answer of the view shows `blocks` (genesis to head) whole.
  void ExpectShows(const ReadView& v, const std::vector<chain::BlockPtr>& blocks) {
    const core::Block& head = *blocks.back();
    EXPECT_EQ(v.chain->head->Hash, head.Hash);
    EXPECT_EQ(*v.chain->HeadBlock(), PlainHead(blocks));
    EXPECT_EQ(*v.chain->blocks_default, PlainBlocks(blocks, kBlocksDefaultLimit));
    for (uint64_t limit : {uint64_t{1}, uint64_t{2}, uint64_t{3}, kBlocksMaxLimit}) {
      EXPECT_EQ(v.chain->BlocksBody(limit), PlainBlocks(blocks, limit)) << limit;
    }
    EXPECT_EQ(*v.chain->network,
              fmt::format(R"({{"genesis_hash":"{}","height":{},"network_id":"norv-testnet-1",)"
                          R"("protocol":"norv","version":"0.1.0-testnet"}})"
                          "\n",
                          HexEncode(blocks.front()->Hash), head.Height));
    EXPECT_NE(v.status->find(R"("head_hash":")" + HexEncode(head.Hash)), std::string::npos);
    EXPECT_NE(v.stats->find(fmt::format(R"("height":{},)", head.Height)), std::string::npos);
  }

  Node node_{dir_.str(), "http://self:1", clock_.AsClock()};
  std::unique_ptr<ViewPublisher> views_;
  std::unique_ptr<NodeContext> ctx_;
};

TEST_F(ReadViewTest, EveryChangeIsInTheViewWhenItsCallReturns) {
  ExpectShows(*views_->Current(), ch().BlocksSnapshot());
  EXPECT_EQ(Get(HandleStatus).Body(), StatusText(ch().BlocksSnapshot(), 0, 0));

  // Mining, admission, a refusal, a block from outside and a new peer.
  Mine();
  auto funded = FundedKeys(1, 1'000'000);
  const auto key = funded[0];
  EXPECT_EQ(Get(HandleStatus).Body(), StatusText(ch().BlocksSnapshot(), 0, 0));
  ASSERT_TRUE(
      ch().SubmitTx(SignTransfer(key, NewKey().addr, 5, 1000, 1, clock_.Unix()).value()).ok());
  EXPECT_EQ(Get(HandleStatus).Body(), StatusText(ch().BlocksSnapshot(), 1, 0));
  auto before = views_->Current();
  EXPECT_FALSE(
      ch().SubmitTx(SignTransfer(key, NewKey().addr, 5, 1000, 9, clock_.Unix()).value()).ok());
  EXPECT_EQ(views_->Current(), before);  // nothing changed, nothing rebuilt

  auto peer_block = std::make_shared<core::Block>(BuildOnHead({}, clock_.Unix()).value());
  ASSERT_TRUE(ch().AcceptBlockFromPeer(peer_block).ok());
  EXPECT_EQ(Get(HandleHead).Body(), PlainHead(ch().BlocksSnapshot()));
  EXPECT_EQ(Get(HandleStatus).Body(), StatusText(ch().BlocksSnapshot(), 1, 0));
  auto chain_part = views_->Current()->chain;

  ASSERT_TRUE(node_.addPeer("127.0.0.1:9"));
  EXPECT_EQ(Get(HandleStatus).Body(), StatusText(ch().BlocksSnapshot(), 1, 1));
  EXPECT_EQ(views_->Current()->chain, chain_part);  // the head stayed: its answers are kept

  Mine();
  ExpectShows(*views_->Current(), ch().BlocksSnapshot());
  EXPECT_EQ(Get(HandleStatus).Body(), StatusText(ch().BlocksSnapshot(), 0, 1));
}

TEST_F(ReadViewTest, BlocksAnswersEqualAPlainWalkForEveryLimit) {
  for (int i = 0; i < 24; ++i) {
    clock_.Advance(std::chrono::minutes(10));  // slow blocks: the difficulty falls, mining is quick
    Mine();
  }
  const auto blocks = ch().BlocksSnapshot();
  for (uint64_t limit = 1; limit <= blocks.size() + 2; ++limit) {
    auto res = Get(HandleBlocks, "limit=" + std::to_string(limit));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Header("Content-Type"), "application/json");
    EXPECT_EQ(res.Body(), PlainBlocks(blocks, limit)) << limit;
  }
  EXPECT_EQ(Get(HandleBlocks).Body(), PlainBlocks(blocks, 20));
  EXPECT_EQ(Get(HandleBlocks, "limit=1000").Body(), PlainBlocks(blocks, 100));
  for (const char* bad : {"limit=0", "limit=-3", "limit=abc", "limit=1.5"}) {
    auto res = Get(HandleBlocks, bad);
    EXPECT_EQ(res.status, 400) << bad;
    EXPECT_EQ(res.Body(), "invalid limit\n") << bad;
  }
}

TEST_F(ReadViewTest, AReaderDuringAReorganisationSeesTheOldChainWholeAndNeverWaits) {
  const auto genesis = ch().BlocksSnapshot();
  const int64_t t0 = chain::kGenesisTime;
  auto build = [&](std::vector<chain::BlockPtr> prefix, int64_t time) {
    return std::make_shared<core::Block>(
        BuildBlock(ch().Cfg, prefix, NewKey().addr, {}, time).value());
  };
  chain::BlockPtr a1 = build(genesis, t0 + 1);
  chain::BlockPtr a2 = build({genesis[0], a1}, t0 + 2);
  ASSERT_TRUE(ch().AcceptBlockFromPeer(a1).ok());
  ASSERT_TRUE(ch().AcceptBlockFromPeer(a2).ok());
  const auto old_chain = ch().BlocksSnapshot();
  chain::BlockPtr b1 = build(genesis, t0 + 3);
  chain::BlockPtr b2 = build({genesis[0], b1}, t0 + 4);
  chain::BlockPtr b3 = build({genesis[0], b1, b2}, t0 + 5);
  ASSERT_TRUE(StoredOrphan(ch().AcceptBlockFromPeer(b1)));  // until the branch is heavier
  ASSERT_TRUE(StoredOrphan(ch().AcceptBlockFromPeer(b2)));

  // The switch writes its files while it holds the chain's lock exclusively, half done in
  // memory. A reader on this very thread would never return if it took that lock.
  int reads = 0;
  ch().SetFileFaultForTest([&](std::string_view, const std::string& path) {
    if (path.find("state.json") != std::string::npos) return Ok();  // written after the switch
    ++reads;
    ExpectShows(*views_->Current(), old_chain);
    EXPECT_EQ(Get(HandleBlocks, "limit=3").Body(), PlainBlocks(old_chain, 3));
    return Ok();
  });
  ASSERT_TRUE(StoredOrphan(ch().AcceptBlockFromPeer(b3)));  // stored, then the switch
  ch().SetFileFaultForTest(nullptr);
  EXPECT_GT(reads, 0);
  const auto new_chain = ch().BlocksSnapshot();
  ASSERT_EQ(new_chain.back()->Hash, b3->Hash);
  ExpectShows(*views_->Current(), new_chain);
}

// Readers on other threads take views while admissions replace them: each view they get is whole
// (its /status body shows its own pool length). Under ThreadSanitizer this also checks that taking
// the pointer and replacing it are ordered.
TEST_F(ReadViewTest, ReadersOnOtherThreadsWhileViewsAreReplaced) {
  Mine();
  const auto key = FundedKeys(1, 1'000'000)[0];
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto v = views_->Current();
        EXPECT_NE(v->status->find(fmt::format(R"("mempool":{},)", v->mempool)), std::string::npos);
      }
    });
  }
  for (uint64_t nonce = 1; nonce <= 20; ++nonce) {
    EXPECT_TRUE(
        ch().SubmitTx(SignTransfer(key, NewKey().addr, 5, 1000, nonce, clock_.Unix()).value())
            .ok());
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(views_->Current()->mempool, 20u);
}

}  // namespace
}  // namespace norv::norvd
