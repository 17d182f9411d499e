// Tests of reading option values: the number forms, their syntax and range errors.
#include "base/option_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <utility>

namespace norv {
namespace {

// Covers each prefix in both letter cases, the largest value in decimal and hexadecimal, and
// underscores after a digit or a prefix. "0_7" is octal, because its leading 0 is the base prefix.
TEST(OptionValuesTest, NumbersInEveryBase) {
  const std::pair<std::string_view, uint64_t> good[] = {
      {"0", 0},
      {"00", 0},
      {"100000000", 100000000},
      {"18446744073709551615", UINT64_MAX},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0xffffffffffffffff", UINT64_MAX},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"0b101", 5},
      {"0B101", 5},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"0_7", 7},
  };
  for (const auto& [text, want] : good) {
    // No expected value is 1, so a success that stored nothing would fail the check below.
    uint64_t v = 1;
    EXPECT_EQ(ParseUint(text, &v), NumError::kNone) << text;
    EXPECT_EQ(v, want) << text;
  }
}

// Errors come from different steps. "08" fails on a digit too large for octal, while "1__0" passes
// the digit loop and fails the underscore check after it. "0x" is too short to count as a
// hexadecimal prefix, so its x is read as an octal digit and refused. 18446744073709551616
// overflows only when its last digit is added.
TEST(OptionValuesTest, BadNumbersLeaveTheValue) {
  const std::pair<std::string_view, NumError> bad[] = {
      {"", NumError::kSyntax},
      {"abc", NumError::kSyntax},
      {"-1", NumError::kSyntax},
      {"+1", NumError::kSyntax},
      {"1.5", NumError::kSyntax},
      {" 1", NumError::kSyntax},
      {"0x", NumError::kSyntax},
      {"0b2", NumError::kSyntax},
      {"0o8", NumError::kSyntax},
      {"08", NumError::kSyntax},
      {"0xg", NumError::kSyntax},
      {"1__0", NumError::kSyntax},
      {"_1", NumError::kSyntax},
      {"1_", NumError::kSyntax},
      {"0x_", NumError::kSyntax},
      {"18446744073709551616", NumError::kRange},
      {"0x10000000000000000", NumError::kRange},
      {"99999999999999999999x", NumError::kRange},  // the overflow comes before the bad character
  };
  for (const auto& [text, want] : bad) {
    uint64_t v = 7;
    EXPECT_EQ(ParseUint(text, &v), want) << text;
    EXPECT_EQ(v, 7u) << text;
  }
}

TEST(OptionValuesTest, SwitchValues) {
  for (std::string_view on : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The start value is the opposite of the expected one, so ParseBool has to write it.
    bool v = false;
    EXPECT_TRUE(ParseBool(on, &v)) << on;
    EXPECT_TRUE(v) << on;
  }
  for (std::string_view off : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool v = true;
    EXPECT_TRUE(ParseBool(off, &v)) << off;
    EXPECT_FALSE(v) << off;
  }
  // Spellings outside the fixed list are refused: case is not folded and spaces are not trimmed.
  for (std::string_view bad : {"", "yes", "tRUE", "2", " true"}) {
    bool v = true;
    EXPECT_FALSE(ParseBool(bad, &v)) << bad;
    EXPECT_TRUE(v) << bad;
  }
}

}  // namespace
}  // namespace norv
