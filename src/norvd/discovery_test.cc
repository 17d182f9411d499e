#include "norvd/discovery.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace norv::norvd
