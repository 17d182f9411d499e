/*
 * Checks the /address handler against an independent walk of the chain's blocks. The tests submit
 * transactions and mine them through the fixture, then call HandleAddress directly with a
 * hand-built request, so no router or server takes part. One test compares whole answers and the
 * size reserved for them, the other the paging parameters and their errors. The expected walk sees
 * blocks only, so a transaction has to be mined before it counts.
 */
#include "norvd/handlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/json.h"
#include "testing/chain/chain_fixture.h"

namespace norv::norvd {
namespace {

using testing::NewKey;
using testing::SignProof;
using testing::SignTransfer;

// The /address answer as a plain walk of the chain computes it: every block from genesis up, each
// transaction sent by `addr` or to it, then the balance and the nonce.
std::string PlainAddress(const chain::Chain& ch, const std::string& addr) {
  // The rows go into a writer of their own because tx_count stands before them in the answer and
  // is known only after the walk.
  json::Writer rows;
  rows.BeginArray();
  size_t count = 0;
  for (const auto& b : ch.BlocksSnapshot()) {
    for (const auto& tx : b->Txs) {
      const std::string from = tx.FromAddress().value();
      // A transfer to oneself matches on both sides but passes here once, so it gives one row and
      // adds one to the count.
      if (from != addr && tx.To != addr) continue;
      ++count;
      rows.BeginObject();
      rows.Key("hash").String(HexEncode(tx.Hash().value()));
      rows.Key("block_height").Uint(b->Height);
      rows.Key("type").Uint(tx.Type);
      rows.Key("from").String(from);
      rows.Key("to").String(tx.To);
      rows.Key("amount").Uint(tx.Amount);
      rows.Key("fee").Uint(tx.Fee);
      rows.Key("nonce").Uint(tx.Nonce);
      rows.Key("time_utc").Int(tx.TimeUTC);
      // The sender is compared first, so a transfer to oneself is "outgoing".
      rows.Key("direction").String(from == addr ? "outgoing" : "incoming");
      rows.EndObject();
    }
  }
  rows.EndArray();
  json::Writer w;
  w.BeginObject();
  w.Key("addr").String(addr);
  w.Key("balance").Uint(ch.Balance(addr));
  w.Key("nonce").Uint(ch.Nonce(addr));
  w.Key("tx_count").Uint(count);
  w.Key("txs").Raw(rows.str());
  w.EndObject();
  return w.Take() + "\n";
}

// ctx_ holds references to the chain, node_ and *views_. Members are destroyed in reverse order of
// declaration, so ctx_ goes first and must stay declared last.
class HandlersTest : public testing::ChainTest {
 protected:
  // The base set-up runs first, since the publisher and the context are both built on ch(). The
  // two empty braces at the end of the context are the relay callbacks, which these tests leave
  // unset.
  void SetUp() override {
    ChainTest::SetUp();
    views_ = std::make_unique<ViewPublisher>(ch(), node_,
                                             ViewSettings{node_.selfBase, "miner-addr", 60});
    ctx_ = std::make_unique<NodeContext>(
        NodeContext{ch(), node_, *views_, "miner-addr", testing::NodeConfig(dir_.str()), {}, {}});
  }

  Node node_{dir_.str(), "", clock_.AsClock()};
  std::unique_ptr<ViewPublisher> views_;
  std::unique_ptr<NodeContext> ctx_;
};

// The answer is written into what the handler reserved beforehand, so the reservation must cover
// it: it is exactly its size, whatever the rows hold (incoming and outgoing transfers, a transfer
// to oneself, a proof with no recipient, numbers of every width). A refused reservation is
// answered "server busy" before the rows are written.
TEST_F(HandlersTest, AddressAnswerIsThePlainWalkAndReservesItsExactSize) {
  Mine();
  const int64_t now = clock_.Unix();
  auto user = NewKey(), other = NewKey();
  ASSERT_TRUE(ch().SubmitTx(SignTransfer(miner_, user.addr, 123456789, 1000, 1, now).value()).ok());
  // Confirms the payment to user, whose new key holds nothing else, before user spends. The three
  // transactions that follow take 7 + 100 in amounts and 3 x 1000 in fees, 3107 of the 123456789
  // received, with nonces 1 to 3.
  Mine();
  ASSERT_TRUE(ch().SubmitTx(SignTransfer(user, other.addr, 7, 1000, 1, now).value()).ok());
  ASSERT_TRUE(ch().SubmitTx(SignTransfer(user, user.addr, 100, 1000, 2, now + 1).value()).ok());
  ASSERT_TRUE(ch().SubmitTx(SignProof(user, 1000, 3, now + 2, "ipfs://x").value()).ok());
  Mine();

  // "nobody" appears in no transaction: it expects status 200 with an empty list, not an error.
  for (const std::string& addr : {user.addr, other.addr, miner_.addr, std::string("nobody")}) {
    std::optional<size_t> reserved;
    http::Request r;
    r.method = "GET";
    r.raw_query = "addr=" + addr;
    // Adds up the sizes asked for, so only the total matters. If the handler never reserves, the
    // optional stays empty and the size comparison below fails.
    r.reserve_answer = [&](size_t bytes) {
      reserved = reserved.value_or(0) + bytes;
      return true;
    };
    http::Response res = HandleAddress(*ctx_, r);
    ASSERT_EQ(res.status, 200) << addr;
    EXPECT_EQ(res.body, PlainAddress(ch(), addr)) << addr;
    EXPECT_EQ(reserved, res.body.size()) << addr;

    r.reserve_answer = [](size_t) { return false; };
    http::Response refused = HandleAddress(*ctx_, r);
    EXPECT_EQ(refused.status, 503) << addr;
    EXPECT_EQ(refused.body, "server busy\n");
    EXPECT_EQ(refused.Header("Connection"), "close");
  }
}

// Pages of the same oldest-first list: joined, they are the whole answer's rows.
TEST_F(HandlersTest, AddressPagesJoinToTheWholeList) {
  Mine();
  const int64_t now = clock_.Unix();
  auto user = NewKey();
  // Amounts and nonces from 1 to 7 make the rows differ, so a row skipped, repeated or out of
  // order shows when the pages are joined.
  for (uint64_t n = 1; n <= 7; ++n) {
    ASSERT_TRUE(ch().SubmitTx(SignTransfer(miner_, user.addr, n, 1000, n, now).value()).ok());
  }
  Mine();
  auto get = [&](const std::string& query) {
    http::Request r;
    r.method = "GET";
    r.raw_query = "addr=" + user.addr + query;
    return HandleAddress(*ctx_, r);
  };
  // Copies the rows out as text, because parsed elements are valid only while the local parser
  // lives. It also checks that tx_count stays 7 on each page, even an empty one.
  auto rows = [](const std::string& body) {
    json::Parser parser;
    auto doc = parser.Parse(body);
    EXPECT_TRUE(doc.ok());
    std::vector<std::string> out;
    simdjson::dom::array txs;
    EXPECT_EQ((*doc)["txs"].get_array().get(txs), simdjson::SUCCESS);
    for (auto row : txs) out.push_back(simdjson::minify(row));
    uint64_t count = 0;
    EXPECT_EQ((*doc)["tx_count"].get_uint64().get(count), simdjson::SUCCESS);
    EXPECT_EQ(count, 7u);
    return out;
  };
  const std::vector<std::string> whole = rows(get("").body);
  ASSERT_EQ(whole.size(), 7u);
  // Parameters present but empty count as absent.
  EXPECT_EQ(get("&limit=&offset=").body, get("").body);
  std::vector<std::string> joined;
  // Offsets 0, 3 and 6 give 3 + 3 + 1 rows, so the last page is a short one.
  for (int offset = 0; offset < 9; offset += 3) {
    auto page = rows(get("&limit=3&offset=" + std::to_string(offset)).body);
    joined.insert(joined.end(), page.begin(), page.end());
  }
  EXPECT_EQ(joined, whole);
  // An offset equal to the count gives an empty page, not an error, and works without a limit.
  EXPECT_TRUE(rows(get("&offset=7").body).empty());
  EXPECT_EQ(rows(get("&limit=1000").body), whole);
  // The values sit just outside the range (0 and 1001) or do not parse whole ("2x"). The last
  // offset has twenty nines, more than 64 bits can hold, and must be refused rather than wrapped.
  const std::pair<const char*, const char*> bad[] = {
      {"&limit=0", "limit must be from 1 to 1000\n"},
      {"&limit=1001", "limit must be from 1 to 1000\n"},
      {"&limit=-1", "limit must be from 1 to 1000\n"},
      {"&limit=2x", "limit must be from 1 to 1000\n"},
      {"&offset=-1", "offset must be a whole number from 0\n"},
      {"&offset=99999999999999999999", "offset must be a whole number from 0\n"},
  };
  for (const auto& [query, text] : bad) {
    http::Response res = get(query);
    EXPECT_EQ(res.status, 400) << query;
    EXPECT_EQ(res.body, text) << query;
  }
}

}  // namespace
}  // namespace norv::norvd
