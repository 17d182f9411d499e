#include "base/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norv::log {
namespace {

TEST(LogTest, OneLinePerCallEvenWhenTheTextEndsInALineFeed) {
  std::vector<std::string> lines;
  SetSinkForTest([&lines](std::string_view line) { lines.emplace_back(line); });
  Line("plain");
  Line("status 400: fee too low\n");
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

}  // namespace
}  // namespace norv::log
