// The 8-lane AVX2 nonce search. Only the functions of this file are compiled for AVX2 (target
// region below); they run only after the CPU was found to support it.
#include <cstdint>

#include "crypto/nonce_template.h"
#include "crypto/target_region.h"

#if defined(__x86_64__)
#include <immintrin.h>

NORV_TARGET_REGION_BEGIN("avx2")

namespace norv::crypto::nonce_internal {
namespace {

using Vec = __m256i;
constexpr int kLanes = 8;

inline Vec Bcast(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
inline Vec Add(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
inline Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
inline Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
inline Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
inline Vec Srl(Vec a, uint32_t n) {
  return _mm256_srl_epi32(a, _mm_cvtsi32_si128(static_cast<int>(n)));
}
inline Vec Sll(Vec a, uint32_t n) {
  return _mm256_sll_epi32(a, _mm_cvtsi32_si128(static_cast<int>(n)));
}
template <int N>
inline Vec Ror(Vec a) {
  return Or(_mm256_srli_epi32(a, N), _mm256_slli_epi32(a, 32 - N));
}
inline Vec Ch(Vec e, Vec f, Vec g) { return Xor(g, And(e, Xor(f, g))); }
inline Vec Maj(Vec a, Vec b, Vec c) { return Or(And(a, b), And(c, Or(a, b))); }
inline Vec BigSigma0(Vec a) { return Xor(Xor(Ror<2>(a), Ror<13>(a)), Ror<22>(a)); }
inline Vec BigSigma1(Vec e) { return Xor(Xor(Ror<6>(e), Ror<11>(e)), Ror<25>(e)); }
inline Vec SmallSigma0(Vec w) { return Xor(Xor(Ror<7>(w), Ror<18>(w)), _mm256_srli_epi32(w, 3)); }
inline Vec SmallSigma1(Vec w) { return Xor(Xor(Ror<17>(w), Ror<19>(w)), _mm256_srli_epi32(w, 10)); }
// Unsigned comparison through the signed one: flipping the top bit maps the order.
inline Vec SignFlip(Vec a) { return Xor(a, Bcast(0x80000000u)); }
inline uint32_t LessMask(Vec a, uint32_t bound) {
  Vec less = _mm256_cmpgt_epi32(SignFlip(Bcast(bound)), SignFlip(a));
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(less)));
}
inline void NonceHalves(uint64_t first, Vec* hi, Vec* lo) {
  const Vec lo0 = Bcast(static_cast<uint32_t>(first));
  const Vec hi0 = Bcast(static_cast<uint32_t>(first >> 32));
  *lo = Add(lo0, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const Vec carry = _mm256_cmpgt_epi32(SignFlip(lo0), SignFlip(*lo));  // all ones where it wrapped
  *hi = _mm256_sub_epi32(hi0, carry);
}

#include "crypto/nonce_lanes.inc"

}  // namespace

bool SearchAvx2(const NonceTemplate& t, uint64_t first, uint64_t count, uint32_t zero_bits,
                uint64_t* found) {
  return SearchLanes(t, first, count, zero_bits, found);
}

}  // namespace norv::crypto::nonce_internal

NORV_TARGET_REGION_END

#endif  // __x86_64__
