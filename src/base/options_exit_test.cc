// Tests of ParseOrExit: what it writes and the exit status it ends the process with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/options.h"

namespace norv {
namespace {

// The threadsafe style starts the test binary anew for the death statement, so the child runs the
// lines above EXPECT_EXIT again before it exits, while the parent only checks the outcome.
TEST(OptionsDeathTest, ParseOrExitOnHelpWritesUsageAndExitsZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FlagSet set("norvd");
  set.String("datadir", "./data", "data directory");
  set.Bool("v", false, "verbose output");
  // The matcher sees the whole of stderr, so Eq also proves that no error message precedes the
  // usage.
  EXPECT_EXIT(ParseOrExit(set, {"-help"}), ::testing::ExitedWithCode(0),
              ::testing::Eq(set.Usage()));
}

TEST(OptionsDeathTest, ParseOrExitOnErrorWritesMessageAndUsageAndExitsTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FlagSet set("balance");
  set.String("addr", "", "address to query");
  EXPECT_EXIT(ParseOrExit(set, {"-amt", "1"}), ::testing::ExitedWithCode(2),
              ::testing::Eq("flag provided but not defined: -amt\n"
                            "Usage of balance:\n"
                            "  -addr string\n"
                            "    \taddress to query\n"));
}

TEST(OptionsTest, ParseOrExitReturnsOnSuccess) {
  FlagSet set("send");
  uint64_t* amount = set.Uint("amount", 0, "amount in base units");
  // 0b11 is read as binary, hence 3. Reaching the checks below is itself the proof that a
  // successful parse returns.
  ParseOrExit(set, {"-amount", "0b11", "rest"});
  EXPECT_EQ(*amount, 3u);
  EXPECT_EQ(set.Args(), std::vector<std::string>{"rest"});
}

}  // namespace
}  // namespace norv
