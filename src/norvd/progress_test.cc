/*
 * Checks SyncProgress reports against a clock the tests move by hand, so rates and times left come
 * out exact. Each test sets peer heights, adds samples where a rate matters, and reads the result
 * through Report, Json or LogLine. ProgressLoop is not run here.
 */
#include "norvd/progress.h"

#include <gtest/gtest.h>

#include "testing/manual_clock.h"

namespace norv::norvd {
namespace {

using std::chrono::seconds;

class SyncProgressTest : public ::testing::Test {
 protected:
  testing::ManualClock clock_{1'700'000'000};
  SyncProgress progress_{clock_.AsClock()};
};

TEST_F(SyncProgressTest, AloneOrInStepIsComplete) {
  SyncReport alone = progress_.Report(7);
  EXPECT_FALSE(alone.syncing);
  EXPECT_EQ(alone.best_peer_height, 0u);
  EXPECT_EQ(alone.progress, 1);
  EXPECT_EQ(alone.eta_seconds, 0);
  EXPECT_EQ(alone.Json(),
            R"({"best_peer_height":0,"blocks_per_second":0,"eta_seconds":0,"height":7,)"
            R"("progress":1,"syncing":false})");

  // One peer level with the node and one below it: syncing needs a strictly higher head.
  progress_.NotePeerHeight("http://127.0.0.1:1", 7);
  progress_.NotePeerHeight("http://127.0.0.1:2", 5);
  SyncReport ahead = progress_.Report(7);
  EXPECT_FALSE(ahead.syncing);
  EXPECT_EQ(ahead.best_peer_height, 7u);
}

TEST_F(SyncProgressTest, RateAndTimeLeftFollowTheSamples) {
  progress_.NotePeerHeight("http://127.0.0.1:1", 1000);
  progress_.Sample(100);
  // No rate before any time has passed: the time left is unknown.
  SyncReport first = progress_.Report(100);
  EXPECT_TRUE(first.syncing);
  EXPECT_EQ(first.blocks_per_second, 0);
  EXPECT_FALSE(first.eta_seconds.has_value());
  EXPECT_NE(first.Json().find(R"("eta_seconds":null)"), std::string::npos);
  EXPECT_NE(first.LogLine().find("time left unknown"), std::string::npos);

  // Leaves samples from 100 at the start to 300 four seconds later, so the rate is (300 - 100) / 4
  // = 50 blocks a second.
  for (int i = 1; i <= 4; ++i) {
    clock_.Advance(seconds(1));
    progress_.Sample(100 + 50 * i);
  }
  SyncReport r = progress_.Report(300);
  EXPECT_DOUBLE_EQ(r.blocks_per_second, 50);
  EXPECT_DOUBLE_EQ(r.progress, 0.3);
  ASSERT_TRUE(r.eta_seconds.has_value());
  // 1000 - 300 = 700 blocks left, at 50 a second.
  EXPECT_DOUBLE_EQ(*r.eta_seconds, 14);
  EXPECT_EQ(r.LogLine(),
            "[sync] catching up: height 300 of 1000 (30.0%), 50.0 blocks/s, about 14s left");
  EXPECT_EQ(r.Json(),
            R"({"best_peer_height":1000,"blocks_per_second":50,"eta_seconds":14,"height":300,)"
            R"("progress":0.3,"syncing":true})");

  // Samples older than the window no longer count: a stall shows as a rate of 0.
  for (int i = 0; i < 12; ++i) {
    clock_.Advance(seconds(1));
    progress_.Sample(300);
  }
  // Sixteen seconds after the first sample, the oldest one kept is from second 6 and already holds
  // 300, so no growth is seen.
  EXPECT_EQ(progress_.Report(300).blocks_per_second, 0);
}

TEST_F(SyncProgressTest, AForgottenPeerNoLongerCounts) {
  progress_.NotePeerHeight("http://127.0.0.1:1", 50);
  progress_.NotePeerHeight("http://127.0.0.1:2", 90);
  EXPECT_EQ(progress_.Report(10).best_peer_height, 90u);
  progress_.ForgetPeer("http://127.0.0.1:2");
  EXPECT_EQ(progress_.Report(10).best_peer_height, 50u);
  // With no peers left the best height falls back to 0, which is not above 10.
  progress_.ForgetPeer("http://127.0.0.1:1");
  EXPECT_FALSE(progress_.Report(10).syncing);
}

}  // namespace
}  // namespace norv::norvd
