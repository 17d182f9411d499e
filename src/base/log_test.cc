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
  SetSinkForTest(nullptr);
  ASSERT_EQ(lines.size(), 3u);
  const size_t prefix = std::string("2026/08/14 00:00:00 ").size();
  EXPECT_EQ(lines[0].substr(prefix), "plain");
  EXPECT_EQ(lines[1].substr(prefix), "status 400: fee too low");
  EXPECT_EQ(lines[2].substr(prefix), "two\n");
}

}  // namespace
}  // namespace norv::log
