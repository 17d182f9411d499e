/*
 * Checks who may add peers and how much work that can cause: /addPeer takes from another host only
 * that host's own URL, announced peers are checked within fixed bounds, and address lists are
 * asked for in rotation. A fake resolver and a gate that holds the checker thread take the place
 * of DNS and slow network checks.
 */
#include "norvd/discovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/chain/chain_fixture.h"
#include "testing/eventually.h"
#include "testing/gate.h"

namespace norv::norvd {
namespace {

class AddPeerTest : public testing::ChainTest {};

using testing::Eventually;

// The cases share one node, so a case that admitted its peer would show in the peer count at the
// end.
TEST_F(AddPeerTest, AnotherHostMayOnlyAnnounceItself) {
  // Its own advertised URL is refused after the host checks, so no case here dials anything.
  Node node(dir_.str(), "http://192.0.2.1:8080");
  SyncContext c{ch(), node, "127.0.0.1:1"};
  struct Case {
    const char* remote;
    const char* method;
    const char* peer;  // the body
    int status;
    std::string body;
  };
  const char* kThirdParty = R"({"peer":"127.0.0.1:1"})";
  const char* kItself = R"({"peer":"192.0.2.1:8080"})";
  const Case cases[] = {
      {"192.0.2.1:5", "POST", kThirdParty, 403, "local access only\n"},
      {"192.0.2.1:5", "GET", kThirdParty, 403, "local access only\n"},
      {"192.0.2.1:5", "GET", kItself, 403, "local access only\n"},
      {"192.0.2.1:5", "POST", "{", 403, "local access only\n"},
      {"192.0.2.9:5", "POST", kItself, 403, "local access only\n"},
      {"[2001:db8::1]:5", "POST", kThirdParty, 403, "local access only\n"},
      {"no-port", "POST", kItself, 403, "local access only\n"},
      // The announcer's own URL passes the host checks (and then names this node).
      {"192.0.2.1:5", "POST", kItself, 400, "invalid or banned peer\n"},
      {"[::ffff:192.0.2.1]:5", "POST", kItself, 400, "invalid or banned peer\n"},
      {"127.0.0.1:5", "GET", kThirdParty, 405, "method not allowed\n"},
      {"[::1]:5", "post", kThirdParty, 405, "method not allowed\n"},
      {"127.0.0.1:5", "POST", kItself, 400, "invalid or banned peer\n"},
  };
  for (const Case& k : cases) {
    http::Request r;
    r.method = k.method;
    r.remote_addr = k.remote;
    r.body = k.peer;
    http::Response got = HandleAddPeer(c, r);
    EXPECT_EQ(got.status, k.status) << k.remote << " " << k.method << " " << k.peer;
    EXPECT_EQ(got.body, k.body) << k.remote << " " << k.method << " " << k.peer;
    if (k.status == 405) {
      EXPECT_EQ(got.Header("Allow"), "POST");
    }
  }
  EXPECT_EQ(node.PeerCount(), 0u);
}

TEST(AnnouncementChecksTest, BoundedPerHostAndInAllAndNeverTwiceWhileWaiting) {
  // Declared before `checks`, as is the counter, so that both outlive the checker thread: its
  // callback uses them until the destructor has joined it.
  testing::Gate release;
  std::atomic<int> checked{0};
  AnnouncementChecks checks(
      [&](const std::string&, PeerOrigin) {
        release.Wait();
        ++checked;
      },
      /*threads=*/1);
  auto from = [](int host) {
    return PeerOrigin{PeerOrigin::Kind::kAnnounced, "", "", "10.0.0." + std::to_string(host)};
  };
  auto url = [](int host, int port) {
    return "http://10.0.0." + std::to_string(host) + ":" + std::to_string(port);
  };
  EXPECT_TRUE(checks.Queue(url(1, 1), from(1)));
  // This one is sure to wait, as the only thread is held at the gate by port 1. The repeat below
  // therefore uses port 2: port 1 may already be running.
  EXPECT_TRUE(checks.Queue(url(1, 2), from(1)));
  EXPECT_TRUE(checks.Queue(url(1, 2), from(1)));   // waiting already: taken, not queued again
  EXPECT_FALSE(checks.Queue(url(1, 3), from(1)));  // two of one host at once
  // Fifteen more hosts with two each make 30, and host 1's two bring it to 32, so host 17 is
  // refused with none of its own pending.
  for (int host = 2; host <= 16; ++host) {
    for (int port = 1; port <= 2; ++port) EXPECT_TRUE(checks.Queue(url(host, port), from(host)));
  }
  EXPECT_FALSE(checks.Queue(url(17, 1), from(17)));  // 32 in all
  // Opened before the first ASSERT, which can leave the test early: the destructor waits for the
  // running check, and a shut gate would hold it for good.
  release.Open();
  ASSERT_TRUE(Eventually([&] { return checked == 32; }));
  EXPECT_TRUE(checks.Queue(url(1, 3), from(1)));  // room again once they ended
  ASSERT_TRUE(Eventually([&] { return checked == 33; }));
}

TEST(DiscoveryTest, AnnouncementNamesItsOwnHost) {
  const std::map<std::string, std::vector<std::string>> names = {
      {"self.example", {"10.77.0.2"}},
      {"both.example", {"10.77.0.2", "10.77.0.3"}},
      {"six.example", {"2001:db8::2"}},
  };
  // The lookup is case-sensitive over lower-case names, so SELF.example below resolves only if the
  // host is lower-cased before it is asked for. An unknown name is an error, which must count as
  // no match.
  auto resolve = [&](std::string_view host) -> Result<std::vector<std::string>> {
    auto found = names.find(std::string(host));
    if (found == names.end()) return Error("unknown name");
    return found->second;
  };
  struct Case {
    const char* peer;
    const char* from;
    bool takes;
  };
  const Case cases[] = {
      {"http://10.77.0.2:8080", "10.77.0.2", true},
      {"https://10.77.0.2", "10.77.0.2", true},
      {"http://10.77.0.2:8080/some/path", "10.77.0.2", true},
      {"http://user@10.77.0.2:8080", "10.77.0.2", true},
      {"http://[::ffff:10.77.0.2]:8080", "10.77.0.2", true},
      {"http://[2001:DB8::2]:8080", "2001:db8::2", true},
      {"http://self.example:8080", "10.77.0.2", true},
      {"http://SELF.example:8080", "10.77.0.2", true},
      {"http://six.example:8080", "2001:db8::2", true},
      {"http://10.77.0.3:8080", "10.77.0.2", false},
      {"http://127.0.0.1:8080", "10.77.0.2", false},
      {"http://both.example:8080", "10.77.0.2", false},  // could lead to 10.77.0.3
      {"http://unknown.example:8080", "10.77.0.2", false},
      {"http://10.77.0.2@10.77.0.3:8080", "10.77.0.2", false},
      {"http://[self.example]:8080", "10.77.0.2", false},
      {"http://:8080", "10.77.0.2", false},
      {"http://10.77.0.2:8080", "", false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(AnnouncesItself(k.peer, k.from, resolve), k.takes) << k.peer << " from " << k.from;
  }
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
    // Rounded up: 20 peers need (20 + 7) / 8 = 3 ticks, whose 24 asks reach all 20 and repeat
    // four. Starting at turn 5 makes the rotation wrap past the end of the list.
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
