#include "norvd/check_backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/manual_clock.h"

namespace norv::norvd {
namespace {

using std::chrono::minutes;

TEST(CheckBackoffTest, AFailedEndpointWaitsAWindowThatDoublesUpToTheCeiling) {
  testing::ManualClock clock(1'700'000'000);
  CheckBackoff b(clock.AsClock());
  const std::string web = "127.0.0.9:80";
  EXPECT_TRUE(b.MayCheck(web));
  // Windows of 1, 2, 4, ... minutes, capped at an hour.
  for (int window : {1, 2, 4, 8, 16, 32, 60, 60}) {
    b.NoteFailure(web);
    EXPECT_FALSE(b.MayCheck(web)) << window;
    clock.Advance(minutes(window) - std::chrono::seconds(1));
    EXPECT_FALSE(b.MayCheck(web)) << window;
    clock.Advance(std::chrono::seconds(1));
    EXPECT_TRUE(b.MayCheck(web)) << window;
  }
  EXPECT_TRUE(b.MayCheck("127.0.0.9:81"));  // another endpoint is its own

  b.NoteFailure(web);
  b.NoteSuccess(web);  // a pass forgets the failures: the next failure waits a minute again
  EXPECT_TRUE(b.MayCheck(web));
  b.NoteFailure(web);
  clock.Advance(minutes(1));
  EXPECT_TRUE(b.MayCheck(web));
}

TEST(CheckBackoffTest, TheEndpointsRememberedAreBounded) {
  testing::ManualClock clock(1'700'000'000);
  CheckBackoff b(clock.AsClock());
  for (size_t i = 0; i < kMaxBackoffEndpoints + 10; ++i) {
    b.NoteFailure("10.0.0.1:" + std::to_string(i));
    clock.Advance(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(b.EndpointCount(), kMaxBackoffEndpoints);
  EXPECT_TRUE(b.MayCheck("10.0.0.1:0"));  // the first to end its wait went first
  EXPECT_FALSE(b.MayCheck("10.0.0.1:" + std::to_string(kMaxBackoffEndpoints + 9)));
}

TEST(CheckBackoffTest, ASourceWhoseAddressesKeepFailingIsIgnoredForAWhile) {
  testing::ManualClock clock(1'700'000'000);
  CheckBackoff b(clock.AsClock());
  const std::string src = "http://127.0.0.2:8080";
  EXPECT_FALSE(b.NoteListChecked(src, 5, 0));
  EXPECT_FALSE(b.NoteListChecked(src, 0, 1));  // a passed check ends the run
  EXPECT_FALSE(b.NoteListChecked(src, 7, 0));
  EXPECT_FALSE(b.ListIgnored(src));
  EXPECT_TRUE(b.NoteListChecked(src, 1, 0));  // eight in a row
  EXPECT_TRUE(b.ListIgnored(src));
  EXPECT_FALSE(b.ListIgnored("http://127.0.0.3:8080"));
  clock.Advance(kIgnoredListWait);
  EXPECT_FALSE(b.ListIgnored(src));
}

}  // namespace
}  // namespace norv::norvd
