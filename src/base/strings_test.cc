#include "base/strings.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(StringsTest, TrimSplitAndParse) {
  EXPECT_EQ(TrimSpace(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(TrimSpace("\u00a0\u2003x\u3000\u0085"), "x");
  EXPECT_EQ(TrimSpace("\u00e9"), "\u00e9");  // not white space, though it shares a lead byte
  EXPECT_EQ(TrimSpace("  "), "");
  EXPECT_EQ(Split(" a,,b ", ','), (std::vector<std::string>{" a", "", "b "}));
  EXPECT_EQ(Split("", ','), (std::vector<std::string>{""}));

  const std::pair<const char*, int64_t> good[] = {
      {"0", 0}, {"+7", 7}, {"-7", -7}, {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"007", 7}};
  for (const auto& [text, want] : good) {
    int64_t v = 0;
    EXPECT_TRUE(ParseInt64(text, &v)) << text;
    EXPECT_EQ(v, want) << text;
  }
  for (const char* bad : {"", "+", "-", " 1", "1 ", "1.5", "+-1", "--1", "9223372036854775808",
                          "0x10", "1e3"}) {
    int64_t v;
    EXPECT_FALSE(ParseInt64(bad, &v)) << bad;
  }
}

}  // namespace
}  // namespace norv
