#include "crypto/nonce_search.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "crypto/sha256.h"

namespace norv::crypto {
namespace {

uint32_t LeadingZeroBits(const Digest& d) {
  uint32_t n = 0;
  for (uint8_t b : d) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((b >> bit) & 1) return n;
      ++n;
    }
  }
  return n;
}

void PutNonce(std::vector<uint8_t>& m, size_t at, uint64_t nonce) {
  for (int i = 0; i < 8; ++i) m[at + i] = static_cast<uint8_t>(nonce >> (56 - 8 * i));
}

// The search as stated: hash the whole message for each nonce in turn with OpenSSL.
std::optional<uint64_t> PlainSearch(std::vector<uint8_t> m, size_t at, uint64_t first,
                                    uint64_t count, uint32_t bits) {
  for (uint64_t i = 0; i < count; ++i) {
    PutNonce(m, at, first + i);
    if (LeadingZeroBits(Sha256(m)) >= bits) return first + i;
    if (first + i == UINT64_MAX) break;
  }
  return std::nullopt;
}

std::vector<uint8_t> RandomBytes(std::mt19937_64& rng, size_t n) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::string Name(NonceKernel k) { return std::string(NonceKernelName(k)); }

class NonceKernelTest : public ::testing::TestWithParam<NonceKernel> {};

TEST_P(NonceKernelTest, UsesTheRequestedKernel) {
  std::vector<uint8_t> m(100, 0);
  EXPECT_EQ(NonceSearch(m, 40, GetParam()).kernel(), GetParam());
}

// Every nonce position within a word and a block (including a nonce split across two blocks and
// messages of one to five blocks), at several bit counts, against the one-by-one OpenSSL search.
TEST_P(NonceKernelTest, FindsWhatThePlainSearchFindsOnRandomMessages) {
  std::mt19937_64 rng(11);
  std::vector<size_t> offsets = {0,  1,  2,  3,  52, 55, 56,  57,  58, 59,
                                 60, 61, 62, 63, 64, 94, 119, 120, 200};
  for (int i = 0; i < 12; ++i) offsets.push_back(rng() % 180);
  for (size_t at : offsets) {
    const size_t tail = rng() % 90;
    std::vector<uint8_t> m = RandomBytes(rng, at + 8 + tail);
    NonceSearch search(m, at, GetParam());
    for (uint32_t bits : {0u, 1u, 3u, 8u, 12u}) {
      const uint64_t first = rng() % 1000;
      const uint64_t count = 9000 + rng() % 37;
      SCOPED_TRACE("offset " + std::to_string(at) + " size " + std::to_string(m.size()) + " bits " +
                   std::to_string(bits));
      auto found = search.Find(first, count, bits);
      EXPECT_EQ(found, PlainSearch(m, at, first, count, bits));
      if (found) {
        PutNonce(m, at, *found);
        EXPECT_GE(LeadingZeroBits(Sha256(m)), bits);
      }
    }
  }
}

// Lanes whose low nonce halves wrap into the high half, a range ending at the largest nonce,
// ranges shorter than a batch, an empty range, and targets the range cannot meet.
TEST_P(NonceKernelTest, RangeEdges) {
  std::mt19937_64 rng(7);
  const size_t at = 94;
  std::vector<uint8_t> m = RandomBytes(rng, 134);
  NonceSearch search(m, at, GetParam());
  struct Case {
    uint64_t first, count;
    uint32_t bits;
  };
  for (const Case& c : std::vector<Case>{{0xfffffff0u, 4000, 8},
                                         {0x1fffffffbull, 3000, 6},
                                         {UINT64_MAX - 600, 1000, 4},
                                         {UINT64_MAX - 3, UINT64_MAX, 1},
                                         {UINT64_MAX, 1, 0},
                                         {5, 1, 1},
                                         {5, 3, 2},
                                         {100, 0, 0},
                                         {0, 300, 20},
                                         {0, 300, 33},
                                         {0, 50, 257}}) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count) + " bits " +
                 std::to_string(c.bits));
    EXPECT_EQ(search.Find(c.first, c.count, c.bits), PlainSearch(m, at, c.first, c.count, c.bits));
  }
}

// A block header's shape at the difficulty of a real chain: the first nonce the target admits.
TEST_P(NonceKernelTest, SixteenBitsOnAHeader) {
  std::mt19937_64 rng(3);
  for (size_t miner : {40, 64}) {
    std::vector<uint8_t> m = RandomBytes(rng, 94 + miner);
    const size_t at = 54 + miner;
    EXPECT_EQ(NonceSearch(m, at, GetParam()).Find(0, 400000, 16),
              PlainSearch(m, at, 0, 400000, 16));
  }
}

// A message whose tail after the nonce runs over several blocks.
TEST_P(NonceKernelTest, LongTail) {
  std::mt19937_64 rng(5);
  std::vector<uint8_t> m = RandomBytes(rng, 20 + 8 + 400);
  EXPECT_EQ(NonceSearch(m, 20, GetParam()).Find(77, 5000, 10), PlainSearch(m, 20, 77, 5000, 10));
}

INSTANTIATE_TEST_SUITE_P(Supported, NonceKernelTest, ::testing::ValuesIn(SupportedNonceKernels()),
                         [](const ::testing::TestParamInfo<NonceKernel>& p) {
                           std::string n = Name(p.param);
                           for (char& c : n) {
                             if (c == '-') c = '_';
                           }
                           return n;
                         });

TEST(NonceKernelsTest, PortableAlwaysRunsAndTheFastestIsSupported) {
  auto kernels = SupportedNonceKernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_EQ(kernels.front(), NonceKernel::kPortable);
  EXPECT_TRUE(NonceKernelSupported(FastestNonceKernel()));
  for (NonceKernel k : kernels) std::printf("nonce kernel: %s\n", Name(k).c_str());
}

}  // namespace
}  // namespace norv::crypto
