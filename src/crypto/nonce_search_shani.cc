// The nonce search on the SHA extensions: several independent hash streams interleaved, so that
// each SHA round instruction's latency is hidden behind the others'. Only the functions of this
// file are compiled for those instructions (target region below); they run only after the CPU was
// found to support them.
#include <cstdint>

#include "crypto/nonce_template.h"
#include "crypto/target_region.h"

#if defined(__x86_64__)
#include <immintrin.h>

NORV_TARGET_REGION_BEGIN("sha,sse4.1")
#if defined(__clang__)
#define NORV_UNROLL _Pragma("unroll")
#else
#define NORV_UNROLL _Pragma("GCC unroll 16")
#endif

namespace norv::crypto::nonce_internal {
namespace {

constexpr int kStreams = 4;

// The state as the round instruction keeps it: (a, b, e, f) and (c, d, g, h), a and c highest.
struct Abef {
  __m128i abef, cdgh;
};

// _mm_set_epi32 takes the highest lane first, so s[0] lands in lane 3, where HashStreams later
// extracts it.
inline Abef ToAbef(const uint32_t s[8]) {
  auto i = [](uint32_t x) { return static_cast<int>(x); };
  return {_mm_set_epi32(i(s[0]), i(s[1]), i(s[4]), i(s[5])),
          _mm_set_epi32(i(s[2]), i(s[3]), i(s[6]), i(s[7]))};
}

inline __m128i K4(int group) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * group]));
}

// Each instruction does two rounds with the two low lanes of wk and returns the new (a, b, e, f);
// the old abef then serves as the new cdgh. So the first result goes into cdgh, and after the
// second both names are right again. The shuffle 0x0e brings the two high lanes of wk down for the
// second pair.
inline void FourRounds(__m128i& abef, __m128i& cdgh, __m128i wk) {
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));
}

// Hashes kStreams consecutive nonces from `first`; writes each one's first digest word.
inline void HashStreams(const NonceTemplate& t, const Abef& mid, const Abef& skip, uint64_t first,
                        uint32_t h0[kStreams]) {
  // in_abef and in_cdgh carry the state from block to block, while abef and cdgh are the working
  // variables of the current one.
  __m128i in_abef[kStreams], in_cdgh[kStreams], abef[kStreams], cdgh[kStreams];
  __m128i m[kStreams][4];
  for (int j = 0; j < kStreams; ++j) {
    in_abef[j] = mid.abef;
    in_cdgh[j] = mid.cdgh;
  }
  for (int block = 0; block < t.nonce_blocks; ++block) {
    for (int j = 0; j < kStreams; ++j) {
      const uint64_t nonce = first + static_cast<uint64_t>(j);
      const uint32_t hi = static_cast<uint32_t>(nonce >> 32), lo = static_cast<uint32_t>(nonce);
      uint32_t w[16];
      for (int i = 0; i < 16; ++i) w[i] = t.words[block][i];
      for (int k = 0; k < t.nonce_word_count; ++k) {
        const NonceWord& nw = t.nonce_words[k];
        if (nw.block != block) continue;
        uint32_t v = 0;
        // A count of 32 stands for no contribution and must be tested, since shifting a 32-bit
        // value by 32 is undefined.
        if (nw.hi_right < 32) v |= hi >> nw.hi_right;
        if (nw.hi_left < 32) v |= hi << nw.hi_left;
        if (nw.lo_right < 32) v |= lo >> nw.lo_right;
        if (nw.lo_left < 32) v |= lo << nw.lo_left;
        w[nw.index] |= v;
      }
      for (int g = 0; g < 4; ++g)
        m[j][g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&w[4 * g]));
      if (block == 0) {
        abef[j] = skip.abef;
        cdgh[j] = skip.cdgh;
      } else {
        abef[j] = in_abef[j];
        cdgh[j] = in_cdgh[j];
      }
    }
    // Only the rounds are skipped, not the message schedule: at most three groups are left out,
    // and expansion starts at group 4.
    const int from_group = block == 0 ? t.skip_rounds / 4 : 0;
    NORV_UNROLL
    for (int g = 0; g < 16; ++g) {
      for (int j = 0; j < kStreams; ++j) {
        if (g >= 4) {
          // m is a ring of the last 16 schedule words, and x, the oldest four, is replaced by the
          // next four. At g = 4, x, y, z and u hold w0-3, w4-7, w8-11 and w12-15. msg1 adds the
          // small sigma0 terms, alignr picks w9-12 as the w[t - 7] terms, and msg2 adds the small
          // sigma1 terms.
          __m128i& x = m[j][g % 4];
          const __m128i& y = m[j][(g + 1) % 4];
          const __m128i& z = m[j][(g + 2) % 4];
          const __m128i& u = m[j][(g + 3) % 4];
          x = _mm_sha256msg2_epu32(
              _mm_add_epi32(_mm_sha256msg1_epu32(x, y), _mm_alignr_epi8(u, z, 4)), u);
        }
        if (g >= from_group) FourRounds(abef[j], cdgh[j], _mm_add_epi32(m[j][g % 4], K4(g)));
      }
    }
    // The addition uses the state at the start of the block, not the skip state, even though block
    // 0 began its rounds from the latter.
    for (int j = 0; j < kStreams; ++j) {
      in_abef[j] = _mm_add_epi32(in_abef[j], abef[j]);
      in_cdgh[j] = _mm_add_epi32(in_cdgh[j], cdgh[j]);
    }
  }
  for (int c = 0; c < t.const_blocks; ++c) {
    for (int j = 0; j < kStreams; ++j) {
      abef[j] = in_abef[j];
      cdgh[j] = in_cdgh[j];
    }
    NORV_UNROLL
    for (int g = 0; g < 16; ++g) {
      // These words do not depend on the nonce and already include the round constants, so one
      // load serves all the streams.
      const __m128i wk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&t.const_wk[c][4 * g]));
      for (int j = 0; j < kStreams; ++j) FourRounds(abef[j], cdgh[j], wk);
    }
    for (int j = 0; j < kStreams; ++j) {
      in_abef[j] = _mm_add_epi32(in_abef[j], abef[j]);
      in_cdgh[j] = _mm_add_epi32(in_cdgh[j], cdgh[j]);
    }
  }
  for (int j = 0; j < kStreams; ++j)
    h0[j] = static_cast<uint32_t>(_mm_extract_epi32(in_abef[j], 3));
}

}  // namespace

bool SearchShaNi(const NonceTemplate& t, uint64_t first, uint64_t count, uint32_t zero_bits,
                 uint64_t* found) {
  // A first word below the bound has the wanted zeros: 12 bits give 1 << 20. From 32 bits up the
  // word must be 0, and MeetsTarget checks the rest. zero_bits must be at least 1.
  const uint32_t bound = zero_bits >= 32 ? 1 : uint32_t{1} << (32 - zero_bits);
  const Abef mid = ToAbef(t.midstate), skip = ToAbef(t.skip_state);
  for (;;) {
    uint32_t h0[kStreams];
    HashStreams(t, mid, skip, first, h0);
    // A full batch is hashed even when fewer nonces remain, so results past the end of the range
    // are ignored here.
    const uint64_t n = count < kStreams ? count : kStreams;
    for (uint64_t j = 0; j < n; ++j) {
      // Testing in ascending order makes the first hit the smallest nonce.
      if (h0[j] < bound && MeetsTarget(t, first + j, zero_bits)) {
        *found = first + j;
        return true;
      }
    }
    // Checked before subtracting, as count is unsigned and would wrap below zero.
    if (count <= kStreams) return false;
    first += kStreams;
    count -= kStreams;
  }
}

}  // namespace norv::crypto::nonce_internal

#undef NORV_UNROLL
NORV_TARGET_REGION_END

#endif  // __x86_64__
