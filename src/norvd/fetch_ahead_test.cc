#include "norvd/fetch_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace norv::norvd {
namespace {

Result<FetchedBlock> BlockAt(uint64_t h) {
  FetchedBlock f;
  f.text = std::to_string(h);
  f.block.Height = h;
  return f;
}

TEST(FetchAheadTest, HeightsComeInOrderWhateverOrderTheLanesFinishIn) {
  std::atomic<int> in_flight{0}, most{0};
  std::atomic<uint64_t> furthest{0};
  std::atomic<uint64_t> taken{0};
  FetchAhead ahead(5, 40, 3, 6, [&](uint64_t h, size_t lane) {
    int now = ++in_flight;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // No lane runs more than the window ahead of what was taken.
    EXPECT_LE(h, 5 + taken.load() + 6) << h;  // taken counts after Next returns
    for (uint64_t seen = furthest.load(); h > seen && !furthest.compare_exchange_weak(seen, h);) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds((h * 7919 + lane) % 900));
    --in_flight;
    return BlockAt(h);
  });
  for (uint64_t h = 5; h <= 40; ++h) {
    auto got = ahead.Next();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->block.Height, h);
    EXPECT_EQ(got->text, std::to_string(h));
    ++taken;
  }
  EXPECT_GT(most.load(), 1);  // several fetches were under way at once
  EXPECT_EQ(furthest.load(), 40u);
}

TEST(FetchAheadTest, AFailedHeightIsHandedOverInItsPlaceAndTheRestStops) {
  std::atomic<uint64_t> furthest{0};
  {
    FetchAhead ahead(1, 1000, 2, 4, [&](uint64_t h, size_t) -> Result<FetchedBlock> {
      for (uint64_t seen = furthest.load(); h > seen && !furthest.compare_exchange_weak(seen, h);) {
      }
      if (h == 3) return Error("block status 404: not found");
      return BlockAt(h);
    });
    EXPECT_TRUE(ahead.Next().ok());
    EXPECT_TRUE(ahead.Next().ok());
    auto bad = ahead.Next();
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "block status 404: not found");
  }  // gone without taking the rest
  EXPECT_LE(furthest.load(), 3u + 4u);  // at most the window past the last height taken
}

TEST(FetchAheadTest, AnEmptyOrShortRangeStartsNoMoreLanesThanHeights) {
  std::atomic<int> calls{0};
  { FetchAhead none(9, 8, 4, 4, [&](uint64_t h, size_t) { ++calls; return BlockAt(h); }); }
  EXPECT_EQ(calls.load(), 0);
  FetchAhead one(7, 7, 4, 4, [&](uint64_t h, size_t lane) {
    EXPECT_EQ(lane, 0u);
    ++calls;
    return BlockAt(h);
  });
  EXPECT_EQ(one.Next()->block.Height, 7u);
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace norv::norvd
