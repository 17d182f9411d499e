#include "norvd/seen_blocks.h"

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "testing/manual_clock.h"

namespace norv::norvd {
namespace {

using testing::ManualClock;

Bytes NumberedHash(uint32_t i) {
  Bytes h(32, 0);
  for (int k = 0; k < 4; ++k) h[static_cast<size_t>(k)] = static_cast<uint8_t>(i >> (8 * k));
  return h;
}

TEST(SeenBlocksTest, RemembersForTenMinutesWithoutRefreshing) {
  ManualClock clock(1'700'000'000);
  SeenBlocks seen(clock.AsClock());
  Bytes h(32, 7);
  EXPECT_FALSE(seen.Remember({}));
  EXPECT_FALSE(seen.Remember({}));
  EXPECT_EQ(seen.Count(), 0u);
  EXPECT_FALSE(seen.Remember(h));
  clock.Advance(std::chrono::seconds(599));
  EXPECT_TRUE(seen.Remember(h));  // not refreshed
  clock.Advance(std::chrono::seconds(1));
  EXPECT_FALSE(seen.Remember(h));  // ten minutes: recorded afresh
  EXPECT_TRUE(seen.Remember(h));
  seen.Forget(h);  // a block that could not be stored: its next delivery is taken
  EXPECT_FALSE(seen.Remember(h));
}

TEST(SeenBlocksTest, ForgetsInRecordingOrderAndIsBounded) {
  ManualClock clock(1'700'000'000);
  SeenBlocks seen(clock.AsClock());
  // Past the bound the oldest recording goes first.
  for (uint32_t i = 0; i <= kMaxSeenBlocks; ++i) ASSERT_FALSE(seen.Remember(NumberedHash(i)));
  EXPECT_EQ(seen.Count(), kMaxSeenBlocks);
  EXPECT_FALSE(seen.Remember(NumberedHash(0)));  // forgotten, recorded again (evicts 1)
  EXPECT_TRUE(seen.Remember(NumberedHash(2)));
  EXPECT_FALSE(seen.Remember(NumberedHash(1)));

  // Entries more than 30 minutes older than a new recording are forgotten; one recorded afresh
  // in between keeps its new time.
  SeenBlocks other(clock.AsClock());
  EXPECT_FALSE(other.Remember(NumberedHash(1)));
  EXPECT_FALSE(other.Remember(NumberedHash(2)));
  clock.Advance(std::chrono::minutes(20));
  EXPECT_FALSE(other.Remember(NumberedHash(2)));  // ten minutes passed: recorded afresh
  clock.Advance(std::chrono::minutes(11));
  EXPECT_FALSE(other.Remember(NumberedHash(3)));
  EXPECT_EQ(other.Count(), 2u);  // 1 is gone
  EXPECT_TRUE(other.Remember(NumberedHash(3)));
  clock.Advance(std::chrono::minutes(20));
  EXPECT_FALSE(other.Remember(NumberedHash(2)));  // 31 minutes: forgotten, recorded afresh
}

}  // namespace
}  // namespace norv::norvd
