#include "norvd/peer_scores.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "testing/manual_clock.h"

namespace norv::norvd {
namespace {

class PeerScoresTest : public ::testing::Test {
 protected:
  PeerScoresTest() {
    log::SetSinkForTest([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~PeerScoresTest() override { log::SetSinkForTest(nullptr); }

  void Ban(const std::string& peer) {
    for (int i = 0; i < kBanFailures; ++i) scores_.MarkFailure(peer, false);
  }

  testing::ManualClock clock_{1'700'000'000};
  PeerScores scores_{clock_.AsClock()};
  std::vector<std::string> lines_;
};

TEST_F(PeerScoresTest, FailuresBanAndExpire) {
  const std::string peer = "http://p:1";
  for (int i = 0; i < 49; ++i) scores_.MarkFailure(peer, true);
  EXPECT_FALSE(scores_.IsBanned(peer));
  EXPECT_TRUE(scores_.HasFailures(peer));
  scores_.MarkSuccess(peer);  // the count starts again
  EXPECT_FALSE(scores_.HasFailures(peer));
  for (int i = 0; i < 49; ++i) scores_.MarkFailure(peer, true);
  EXPECT_FALSE(scores_.IsBanned(peer));
  EXPECT_TRUE(lines_.empty());
  scores_.MarkFailure(peer, true);
  EXPECT_TRUE(scores_.IsBanned(peer));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].ends_with("[p2p] banned peer http://p:1 for 1m0s")) << lines_[0];
  scores_.MarkSuccess(peer);  // a success does not lift a ban
  EXPECT_TRUE(scores_.IsBanned(peer));
  clock_.Advance(std::chrono::seconds(60));
  EXPECT_TRUE(scores_.IsBanned(peer));  // not yet after the end
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_FALSE(scores_.IsBanned(peer));
  for (int i = 0; i < 49; ++i) scores_.MarkFailure(peer, true);
  EXPECT_FALSE(scores_.IsBanned(peer));  // the count was reset with the ban
}

// Peers list addresses by the thousand and each one failing its check is counted: the counts of
// addresses outside the book and the bans that ran out must not pile up, while a book peer's count
// survives any flood.
TEST_F(PeerScoresTest, ScoresStayBoundedUnderAFloodOfAddresses) {
  const std::string peer = "http://p:1";
  for (int i = 0; i < 30; ++i) scores_.MarkFailure(peer, true);
  for (size_t i = 0; i < 2 * kMaxOutsideFailureCounts; ++i) {
    scores_.MarkFailure(fmt::format("http://127.0.{}.{}:9", i / 250, i % 250 + 1), false);
  }
  EXPECT_EQ(scores_.Sizes(), std::make_pair(kMaxOutsideFailureCounts + 1, size_t{0}));
  for (int i = 0; i < 19; ++i) scores_.MarkFailure(peer, true);
  EXPECT_FALSE(scores_.IsBanned(peer));
  scores_.MarkFailure(peer, true);  // the 50th: the count outlived the flood
  EXPECT_TRUE(scores_.IsBanned(peer));

  // Bans that ran out are forgotten with the next ban, with any count gathered during them.
  Ban("http://a:1");
  Ban("http://b:1");
  scores_.MarkFailure("http://a:1", false);
  EXPECT_EQ(scores_.Sizes().second, 3u);
  clock_.Advance(kBanLength + std::chrono::seconds(1));
  Ban("http://c:1");
  EXPECT_EQ(scores_.Sizes().second, 1u);
  for (int i = 0; i < kBanFailures - 1; ++i) scores_.MarkFailure("http://a:1", false);
  EXPECT_FALSE(scores_.IsBanned("http://a:1"));  // counted from zero again
}

}  // namespace
}  // namespace norv::norvd
