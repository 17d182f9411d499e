/*
 * Pins the rules to fixed values, mostly at the edges where a result changes: the last bit of a
 * hash prefix, the last block of a subsidy era, one second to either side of the expected time
 * span. The tests need no running chain; the retarget test builds bare blocks with just the fields
 * the rule reads. Since nodes must agree on these results, a changed expectation here means a
 * changed consensus rule.
 */
#include "chain/rules.h"

#include <gtest/gtest.h>

#include "base/hex.h"
#include "chain/params.h"
#include "crypto/sha256.h"
#include "testing/expect_error.h"

namespace norv::chain {
namespace {

TEST(MerkleTest, EmptyOneAndThreeLeaves) {
  EXPECT_EQ(MerkleRoot({}), crypto::Sha256(""));
  Bytes a{1}, b{2}, c{3};
  EXPECT_EQ(MerkleRoot({a}), crypto::Sha256(a));
  // H(H(hA+hB)+H(hC+hC)) with hX = SHA-256(X), computed outside this code base.
  EXPECT_EQ(HexEncode(MerkleRoot({a, b, c})),
            "9faa2a58b06fa09e3df6f260fcd26040b798fd90bfb33a759f85ef29e95ae648");
}

TEST(ProofOfWorkTest, LeadingZeroBits) {
  Bytes h(32, 0xff);
  h[0] = 0x00;
  h[1] = 0x00;
  // 0x3f is 00111111 in binary, so the prefix has 8 + 8 + 2 = 18 zero bits and the nineteenth is
  // set.
  h[2] = 0x3f;
  EXPECT_TRUE(HasLeadingZeroBits(h, 18));
  EXPECT_FALSE(HasLeadingZeroBits(h, 19));
  EXPECT_TRUE(HasLeadingZeroBits(Bytes(32, 0), 256));
  EXPECT_FALSE(HasLeadingZeroBits(Bytes(32, 0x80), 1));
}

TEST(SubsidyTest, BlockSubsidyAndTotals) {
  // The pairs sit on both sides of an era's end. Height 37800000 closes era 29, where the shifted
  // subsidy is 1, and the next height gets 0. The largest height reaches the branch for eras of 64
  // and above.
  const std::pair<uint64_t, uint64_t> subsidy[] = {
      {0, 0},        {1, 753968253}, {1260000, 753968253}, {1260001, 376984126},
      {37800000, 1}, {37800001, 0},  {UINT64_MAX, 0}};
  for (auto [h, want] : subsidy) EXPECT_EQ(BlockSubsidy(h), want) << h;
  // The final total stays 22600000 below MaxSupply because each halving rounds down, so the sum
  // ends when the subsidy reaches zero and not at the cap.
  const std::pair<uint64_t, uint64_t> total[] = {{0, 0},
                                                 {1, 753968253},
                                                 {10, 7539682530},
                                                 {1260000, 949999998780000},
                                                 {2520000, 1424999997540000},
                                                 {37800000, 1899999977400000},
                                                 {UINT64_MAX, 1899999977400000}};
  for (auto [h, want] : total) EXPECT_EQ(TotalSubsidyThroughHeight(h), want) << h;
}

TEST(RetargetTest, AdjustsEveryIntervalByTheTimeSpan) {
  Config cfg = WithDefaults(Config{"d", 60, "", 18, 0, 0, 500, 256});
  auto chain_with = [](int64_t span_10_to_20, uint32_t bits) {
    std::vector<BlockPtr> blocks;
    for (uint64_t h = 0; h <= 20; ++h) {
      auto b = std::make_shared<core::Block>();
      b->Height = h;
      b->TargetBits = bits;
      // Blocks up to 10 are a second apart and all later ones share one time, so the span from
      // block 10 to block 20 is exactly the argument.
      b->TimeUTC = h <= 10 ? static_cast<int64_t>(h) : 10 + span_10_to_20;
      blocks.push_back(b);
    }
    return blocks;
  };
  struct Case {
    int64_t span;
    uint32_t bits;
    uint32_t want;
  };
  // An exact span keeps the bits, one second less adds a step and one more takes a step off.
  // Starting from 1 shows the floor.
  const Case cases[] = {{600, 18, 18}, {599, 18, 19}, {601, 18, 17}, {601, 1, 1}, {601, 2, 1}};
  for (const auto& c : cases) {
    auto blocks = chain_with(c.span, c.bits);
    EXPECT_EQ(nextTargetBitsFor(BlockSeq(blocks), cfg), c.want) << c.span << " " << c.bits;
    // Between adjustments the tip's bits carry over; an empty prefix or the genesis tip uses cfg.
    EXPECT_EQ(nextTargetBitsFor(BlockSeq(std::span(blocks).first(16)), cfg), c.bits);
  }
  EXPECT_EQ(nextTargetBitsFor(BlockSeq(), cfg), 18u);
  // Genesis carries 30 bits here, so getting 18 proves that the value comes from cfg and not from
  // the tip.
  auto blocks = chain_with(600, 30);
  EXPECT_EQ(nextTargetBitsFor(BlockSeq(std::span(blocks).first(1)), cfg), 18u);
}

TEST(AddressTest, Forms) {
  EXPECT_TRUE(ValidAddress(std::string(40, 'a')));
  EXPECT_FALSE(ValidAddress(std::string(40, 'A')));
  EXPECT_FALSE(ValidAddress(std::string(41, 'a')));
  EXPECT_FALSE(ValidAddress(std::string(39, '0') + "g"));
  EXPECT_TRUE(isHex40(std::string(40, 'A')));
  EXPECT_FALSE(isHex40(std::string(40, 'g')));
}

}  // namespace
}  // namespace norv::chain
