#include "chain/work.h"

#include <gtest/gtest.h>

#include <compare>
#include <cstdint>

namespace norv::chain {
namespace {

Work Pow2(unsigned bits) { return Work(1) << bits; }

TEST(WorkTest, SumsCarryAcrossLimbs) {
  Work zero = 0;
  EXPECT_EQ(zero, Work());
  EXPECT_EQ(Work(UINT64_MAX) + Work(1), Pow2(64));
  EXPECT_EQ(Pow2(255) + Pow2(255), Pow2(256));

  // 2^0 + 2^1 + ... + 2^255 is 2^256 - 1: every bit of the low 256 set, so one more carries
  // through four limbs.
  Work all_ones = 0;
  for (unsigned bits = 0; bits < 256; ++bits) all_ones += Pow2(bits);
  EXPECT_EQ(all_ones + Work(1), Pow2(256));
  EXPECT_LT(all_ones, Pow2(256));
  EXPECT_GT(all_ones, Pow2(255));
}

TEST(WorkTest, ShiftsCrossLimbBoundaries) {
  EXPECT_EQ(Work(1) << 0, Work(1));
  EXPECT_EQ(Pow2(63) << 1, Pow2(64));
  EXPECT_EQ((Work(1) << 100) << 100, Pow2(200));
  EXPECT_EQ(Work(3) << 127, Pow2(128) + Pow2(127));
  EXPECT_EQ(Work(UINT64_MAX) << 32, (Work(UINT64_MAX >> 32) << 64) + (Work(UINT64_MAX << 32)));
}

TEST(WorkTest, OrderIsByValue) {
  EXPECT_LT(Pow2(65), Work(UINT64_MAX) << 64);
  EXPECT_GT(Pow2(128), Work(UINT64_MAX) << 64);
  EXPECT_GT(Pow2(256), Pow2(255) + Pow2(254));
  EXPECT_EQ(Pow2(17) <=> Pow2(17), std::strong_ordering::equal);
  EXPECT_FALSE(Pow2(17) > Pow2(17));

  // Prefix sums as the chain keeps them: a branch of two blocks at 255 bits ties one at 256.
  Work main = Pow2(18) + Pow2(256);
  Work branch = Pow2(18) + Pow2(255) + Pow2(255);
  EXPECT_EQ(main, branch);
  EXPECT_GT(branch + Pow2(1), main);
}

// Far beyond any real chain: 2^64 blocks at 256 bits. Documented as wrapping, like unsigned.
TEST(WorkTest, WrapsOnlyPastThreeHundredTwentyBits) {
  EXPECT_GT(Pow2(319), Pow2(318));
  EXPECT_EQ(Pow2(319) + Pow2(319), Work(0));
  EXPECT_EQ(Pow2(320), Work(0));
  EXPECT_EQ(Pow2(319) << 1, Work(0));
}

}  // namespace
}  // namespace norv::chain
