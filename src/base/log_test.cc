/*
 * Collects log lines through a test sink and checks their escaping, their length limit and the
 * holding back of repeats per key. Each test installs its sink, logs, then removes the sink before
 * any check, because the sink refers to a local vector and a failed ASSERT returns at once.
 * Comparisons skip the date and time at the front, whose width is measured on a sample.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace norv::log {
namespace {

TEST(LogTest, OneLinePerCallEvenWhenTheTextEndsInALineFeed) {
  std::vector<std::string> lines;
  SetSinkForTest([&lines](std::string_view line) { lines.emplace_back(line); });
  Line("plain");
  Line("status 400: fee too low\n");
  // Only one trailing line feed is dropped; the one before it stays in the text and is written as
  // an escape.
  Line("two\n\n");
  Line("[p2p] rejected peer http://a\n2026/08/14 00:00:00 forged\x1b[8m: x");
  SetSinkForTest(nullptr);
  ASSERT_EQ(lines.size(), 4u);
  const size_t prefix = std::string("2026/08/14 00:00:00 ").size();
  EXPECT_EQ(lines[0].substr(prefix), "plain");
  EXPECT_EQ(lines[1].substr(prefix), "status 400: fee too low");
  // A line feed or escape inside the text (a value from a peer) cannot start a line of its own.
  EXPECT_EQ(lines[2].substr(prefix), "two\\n");
  EXPECT_EQ(lines[3].substr(prefix),
            "[p2p] rejected peer http://a\\n2026/08/14 00:00:00 forged\\x1b[8m: x");
}

TEST(LogTest, ALongTextIsCut) {
  std::vector<std::string> lines;
  SetSinkForTest([&lines](std::string_view line) { lines.emplace_back(line); });
  Line("head err: " + std::string(256 * 1024, '\x02'));
  SetSinkForTest(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  // The bound is on the line as written; the extra 100 bytes leave room for the date, the time and
  // the note about the cut.
  EXPECT_LT(lines[0].size(), kMaxLineText + 100);
  EXPECT_TRUE(lines[0].ends_with(" bytes cut)")) << lines[0].substr(lines[0].size() - 40);
}

TEST(LogTest, LimiterHoldsBackRepeatedLinesOfAKeyAndCountsThem) {
  std::atomic<int64_t> secs{1000};
  Limiter limiter([&secs] { return TimePoint(std::chrono::seconds(secs.load())); },
                  std::chrono::seconds(60), /*burst=*/2, /*max_keys=*/2);
  std::vector<std::string> lines;
  SetSinkForTest([&lines](std::string_view line) {
    lines.emplace_back(line.substr(std::string("2026/08/14 00:00:00 ").size()));
  });
  for (int i = 0; i < 5; ++i) limiter.Logf("head a", "head err a {}", i);
  limiter.Line("head b", "head err b");  // another key has a budget of its own
  // At 1059 the 60 seconds of "head a" are not over, so text 5 joins 2, 3 and 4 as held back. At
  // 1060 text 6 passes and reports those four.
  secs += 59;
  limiter.Line("head a", "head err a 5");
  secs += 1;
  limiter.Line("head a", "head err a 6");
  limiter.Line("head a", "head err a 7");
  limiter.Line("head a", "head err a 8");
  secs += 60;
  limiter.Line("head a", "head err a 9");
  SetSinkForTest(nullptr);
  const std::vector<std::string> want = {"head err a 0", "head err a 1",
                                         "head err b",   "head err a 6 (4 similar lines left out)",
                                         "head err a 7", "head err a 9 (1 similar line left out)"};
  EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace norv::log
