#include "norvd/discovery.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/chain/chain_fixture.h"

namespace norv::norvd {
namespace {

class AddPeerTest : public testing::ChainTest {};

TEST_F(AddPeerTest, LoopbackCheckComesBeforeTheMethod) {
  Node node(dir_.str(), "");
  SyncContext c{ch(), node, "127.0.0.1:1"};
  struct Case {
    const char* remote;
    const char* method;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"192.0.2.1:5", "POST", 403, "local access only\n"},
      {"192.0.2.1:5", "GET", 403, "local access only\n"},
      {"[2001:db8::1]:5", "POST", 403, "local access only\n"},
      {"127.0.0.1:5", "GET", 405, "method not allowed\n"},
      {"[::1]:5", "post", 405, "method not allowed\n"},
  };
  for (const Case& k : cases) {
    http::Request r;
    r.method = k.method;
    r.remote_addr = k.remote;
    r.body = R"({"peer":"127.0.0.1:1"})";
    http::Response got = HandleAddPeer(c, r);
    EXPECT_EQ(got.status, k.status) << k.remote << " " << k.method;
    EXPECT_EQ(got.body, k.body);
    if (k.status == 405) {
      EXPECT_EQ(got.Header("Allow"), "POST");
    }
  }
  EXPECT_EQ(node.PeerCount(), 0u);
}

// Up to eight peers are all asked at every tick; beyond, eight at a tick in turn, so that every
// peer is asked once in ceil(n / 8) ticks.
TEST(DiscoveryTest, AddrAsksGoToEveryPeerInTurn) {
  auto peers = [](size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back("http://127.0.2." + std::to_string(i) + ":8080");
    return out;
  };
  size_t turn = 0;
  EXPECT_EQ(AddrAskTargets(peers(8), &turn), peers(8));
  EXPECT_EQ(turn, 0u);
  for (size_t n : {9u, 20u, 63u}) {
    turn = 5;
    std::map<std::string, int> asked;
    const size_t ticks = (n + kAddrAsksPerTick - 1) / kAddrAsksPerTick;
    for (size_t t = 0; t < ticks; ++t) {
      const auto targets = AddrAskTargets(peers(n), &turn);
      EXPECT_EQ(targets.size(), kAddrAsksPerTick);
      for (const auto& p : targets) ++asked[p];
    }
    EXPECT_EQ(asked.size(), n) << n;  // every peer within ceil(n / 8) ticks
  }
}

}  // namespace
}  // namespace norv::norvd
