// Nodes started and stopped inside the test's process: two at once, a pool kept across a restart,
// and many starts in a row.
#include "norvd/daemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/file.h"
#include "core/json_form.h"
#include "core/keys.h"
#include "http/client.h"
#include "testing/core/records.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace norv::norvd {
namespace {

using testing::Eventually;
using namespace std::chrono_literals;

// Runs whole daemons in the test's process and talks to them over loopback HTTP. What passes from
// one daemon to the next is the data directory: its key, blocks, pool file and lock. A directory
// can therefore be opened again only after its last daemon was stopped or freed. Port 0 lets
// several nodes listen at once, and BaseURL gives the port each one got.
DaemonOptions OptionsFor(const testing::TempDir& dir) {
  DaemonOptions o;
  o.datadir = dir.str();
  o.rpc = "127.0.0.1:0";
  return o;
}

TEST(DaemonTest, TwoNodesInOneProcessFollowEachOtherAndKeepThePoolAcrossARestart) {
  testing::TempDir a_dir, b_dir;
  const testing::TestKey miner = testing::NewKey();
  // Written before Open, which reads miner.key from the data directory when no key option is set.
  ASSERT_TRUE(core::SavePrivateKey(JoinPath(a_dir.str(), "miner.key"), miner.key.Priv).ok());
  auto a = Daemon::Open(OptionsFor(a_dir));
  ASSERT_TRUE(a.ok()) << a.error().message();
  (*a)->Start();
  DaemonOptions b_options = OptionsFor(b_dir);
  // Known only after the first Open, which binds the port.
  b_options.peer = (*a)->BaseURL();
  auto b = Daemon::Open(b_options);
  ASSERT_TRUE(b.ok()) << b.error().message();
  (*b)->Start();

  ASSERT_TRUE((*a)->chain().MineOneBlock(miner.addr).ok());
  // The block reaches the second node through background threads, so its height is polled.
  ASSERT_TRUE(Eventually([&] { return (*b)->chain().Height() == 1; }));

  // A transfer taken over HTTP, pending when the node stops.
  const core::Transaction tx = testing::SignTransfer(miner, testing::NewKey().addr, 5, 1000, 1,
                                                     UnixSeconds(std::chrono::system_clock::now()))
                                   .value();
  http::Client client(5s);
  auto posted = client.Post((*a)->BaseURL() + "/submitTx", core::EncodeTransaction(tx),
                            "application/json", 0);
  ASSERT_TRUE(posted.ok()) << posted.error().message();
  ASSERT_EQ(posted->status, 200) << posted->body;
  (*b)->Stop();
  (*a)->Stop();
  // BaseURL still works after Stop because it reads the stored address; port() would go through
  // the server, which Stop has freed.
  EXPECT_FALSE(client.Get((*a)->BaseURL() + "/health", 0).ok());  // no longer served
  a->reset();
  b->reset();

  // Never started: Open alone loads the chain and admits the saved pool again.
  auto again = Daemon::Open(OptionsFor(a_dir));
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ((*again)->chain().Height(), 1u);
  EXPECT_EQ((*again)->chain().MempoolSnapshot(), std::vector<core::Transaction>{tx});
  EXPECT_FALSE(PathExists(JoinPath(a_dir.str(), "mempool.json")));  // taken back: gone
}

TEST(DaemonTest, ADataDirectoryServesOneNodeAtATime) {
  testing::TempDir dir;
  auto first = Daemon::Open(OptionsFor(dir));
  ASSERT_TRUE(first.ok());
  // The first node is not started yet; Open itself takes the lock.
  auto second = Daemon::Open(OptionsFor(dir));
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().message().find("is in use by another norvd"), std::string::npos);
  (*first)->Start();
  (*first)->Stop();  // the lock goes with the stop
  // The first daemon object still exists here, so it is Stop, not the destructor, that released
  // the lock.
  EXPECT_TRUE(Daemon::Open(OptionsFor(dir)).ok());
}

TEST(DaemonTest, AnUndecodablePoolFileIsSetAsideAndTheNodeStarts) {
  testing::TempDir dir;
  // JSON cut off in mid-object: restoring sets the file aside and Open goes on with an empty pool.
  std::ofstream(JoinPath(dir.str(), "mempool.json")) << "[{\"Type\":";
  auto d = Daemon::Open(OptionsFor(dir));
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ((*d)->chain().MempoolLen(), 0u);
  EXPECT_TRUE(PathExists(JoinPath(dir.str(), "mempool.json.bad")));
  EXPECT_FALSE(PathExists(JoinPath(dir.str(), "mempool.json")));
}

// Every thread is joined and every part freed at each stop (a leak checker sees none of it).
TEST(DaemonTest, StartsAndStopsFiftyTimesInOneProcess) {
  // Shared by all fifty rounds, so each Open also shows that the Stop before it released the lock.
  testing::TempDir dir;
  http::Client client(5s);
  for (int i = 0; i < 50; ++i) {
    DaemonOptions o = OptionsFor(dir);
    // Even rounds mine, so Stop also has to end a running nonce search before it can join the
    // loops.
    o.mine = i % 2 == 0;
    auto d = Daemon::Open(o);
    ASSERT_TRUE(d.ok()) << i << ": " << d.error().message();
    (*d)->Start();
    // Needs no retry: the port has been listening since Open, even if the serving thread has yet
    // to run.
    auto health = client.Get((*d)->BaseURL() + "/health", 64);
    ASSERT_TRUE(health.ok()) << i;
    EXPECT_EQ(health->status, 200);
    (*d)->Stop();
  }
}

}  // namespace
}  // namespace norv::norvd
