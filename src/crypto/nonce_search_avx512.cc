// The 16-lane AVX-512 nonce search. Only the functions of this file are compiled for AVX-512
// (target region below); they run only after the CPU was found to support it.
#include <cstdint>

#include "crypto/nonce_template.h"
#include "crypto/target_region.h"

#if defined(__x86_64__)
#include <immintrin.h>

NORV_TARGET_REGION_BEGIN("avx512f")
#if !defined(__clang__)
// GCC 12's AVX-512 intrinsics start some results from an undefined register, which its flow
// analysis reports as possibly uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace norv::crypto::nonce_internal {
namespace {

using Vec = __m512i;
constexpr int kLanes = 16;

inline Vec Bcast(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
inline Vec Add(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
inline Vec Or(Vec a, Vec b) { return _mm512_or_si512(a, b); }
inline Vec Srl(Vec a, uint32_t n) {
  return _mm512_srl_epi32(a, _mm_cvtsi32_si128(static_cast<int>(n)));
}
inline Vec Sll(Vec a, uint32_t n) {
  return _mm512_sll_epi32(a, _mm_cvtsi32_si128(static_cast<int>(n)));
}
// Ternary logic tables: 0x96 is a ^ b ^ c, 0xca is a ? b : c, 0xe8 is the majority.
inline Vec Xor3(Vec a, Vec b, Vec c) { return _mm512_ternarylogic_epi32(a, b, c, 0x96); }
inline Vec Ch(Vec e, Vec f, Vec g) { return _mm512_ternarylogic_epi32(e, f, g, 0xca); }
inline Vec Maj(Vec a, Vec b, Vec c) { return _mm512_ternarylogic_epi32(a, b, c, 0xe8); }
inline Vec BigSigma0(Vec a) {
  return Xor3(_mm512_ror_epi32(a, 2), _mm512_ror_epi32(a, 13), _mm512_ror_epi32(a, 22));
}
inline Vec BigSigma1(Vec e) {
  return Xor3(_mm512_ror_epi32(e, 6), _mm512_ror_epi32(e, 11), _mm512_ror_epi32(e, 25));
}
inline Vec SmallSigma0(Vec w) {
  return Xor3(_mm512_ror_epi32(w, 7), _mm512_ror_epi32(w, 18), _mm512_srli_epi32(w, 3));
}
inline Vec SmallSigma1(Vec w) {
  return Xor3(_mm512_ror_epi32(w, 17), _mm512_ror_epi32(w, 19), _mm512_srli_epi32(w, 10));
}
inline uint32_t LessMask(Vec a, uint32_t bound) { return _mm512_cmplt_epu32_mask(a, Bcast(bound)); }
inline void NonceHalves(uint64_t first, Vec* hi, Vec* lo) {
  const Vec lo0 = Bcast(static_cast<uint32_t>(first));
  const Vec hi0 = Bcast(static_cast<uint32_t>(first >> 32));
  *lo = Add(lo0, _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  const __mmask16 carry = _mm512_cmplt_epu32_mask(*lo, lo0);
  *hi = _mm512_mask_add_epi32(hi0, carry, hi0, Bcast(1));
}

#include "crypto/nonce_lanes.inc"

}  // namespace

bool SearchAvx512(const NonceTemplate& t, uint64_t first, uint64_t count, uint32_t zero_bits,
                  uint64_t* found) {
  return SearchLanes(t, first, count, zero_bits, found);
}

}  // namespace norv::crypto::nonce_internal

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
NORV_TARGET_REGION_END

#endif  // __x86_64__
