#include "chain/sig_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/bytes.h"

namespace norv::chain {
namespace {

core::Hash32 TxHash(uint8_t seed) {
  core::Hash32 h{};
  h.fill(seed);
  return h;
}

Bytes Sig(uint8_t seed, size_t size = 64) { return Bytes(size, seed); }

TEST(SigCacheTest, RemembersTheHashWithItsSignatureOnly) {
  SigCache cache;
  EXPECT_TRUE(cache.Empty());
  EXPECT_FALSE(cache.Contains(TxHash(1), Sig(1)));
  cache.Add(TxHash(1), Sig(1));
  EXPECT_FALSE(cache.Empty());
  EXPECT_TRUE(cache.Contains(TxHash(1), Sig(1)));
  // Another signature of the same transaction, or the same signature under another hash, was
  // never checked.
  Bytes other = Sig(1);
  other[63] ^= 1;
  EXPECT_FALSE(cache.Contains(TxHash(1), other));
  EXPECT_FALSE(cache.Contains(TxHash(2), Sig(1)));
  cache.Clear();
  EXPECT_TRUE(cache.Empty());
  EXPECT_FALSE(cache.Contains(TxHash(1), Sig(1)));
}

// Only a 64-byte signature can verify: any other size is neither stored nor found, even when its
// first 64 bytes equal a remembered signature.
TEST(SigCacheTest, SignaturesOfAnotherSizeAreNeverRemembered) {
  SigCache cache;
  cache.Add(TxHash(1), Sig(1, 63));
  cache.Add(TxHash(1), Sig(1, 65));
  const Bytes sigs[] = {Sig(1, 63), Sig(1, 65)};
  SigCache::Entry entries[] = {{TxHash(2), sigs[0]}, {TxHash(2), sigs[1]}};
  cache.Add(entries);
  EXPECT_TRUE(cache.Empty());
  cache.Add(TxHash(1), Sig(1));
  EXPECT_TRUE(cache.Contains(TxHash(1), Sig(1)));
  EXPECT_FALSE(cache.Contains(TxHash(1), Sig(1, 65)));
  EXPECT_FALSE(cache.Contains(TxHash(1), Sig(1, 0)));
}

// A full cache starts again: what it held is forgotten (checked again later, never wrongly
// accepted) and the new entry is kept; the batch form bounds the same way.
TEST(SigCacheTest, AFullCacheForgetsEverythingAndKeepsTheNewEntry) {
  SigCache cache(2);
  cache.Add(TxHash(1), Sig(1));
  cache.Add(TxHash(2), Sig(2));
  EXPECT_TRUE(cache.Contains(TxHash(1), Sig(1)));
  EXPECT_TRUE(cache.Contains(TxHash(2), Sig(2)));
  cache.Add(TxHash(3), Sig(3));
  EXPECT_FALSE(cache.Contains(TxHash(1), Sig(1)));
  EXPECT_FALSE(cache.Contains(TxHash(2), Sig(2)));
  EXPECT_TRUE(cache.Contains(TxHash(3), Sig(3)));

  std::vector<Bytes> sigs;
  for (uint8_t i = 10; i < 15; ++i) sigs.push_back(Sig(i));
  std::vector<SigCache::Entry> batch;
  for (uint8_t i = 0; i < 5; ++i) batch.push_back({TxHash(static_cast<uint8_t>(10 + i)), sigs[i]});
  cache.Add(batch);
  // 3 held, then 10 (2 held), 11 clears: 11, 12; 13 clears: 13, 14.
  for (uint8_t i = 10; i < 13; ++i) EXPECT_FALSE(cache.Contains(TxHash(i), Sig(i))) << int{i};
  EXPECT_TRUE(cache.Contains(TxHash(13), Sig(13)));
  EXPECT_TRUE(cache.Contains(TxHash(14), Sig(14)));
  EXPECT_FALSE(cache.Contains(TxHash(3), Sig(3)));
}

}  // namespace
}  // namespace norv::chain
