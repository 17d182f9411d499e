/*
 * Finds the first nonce in a range that gives a message's SHA-256 digest enough leading zero bits.
 * The constructor copies the message and has BuildTemplate precompute what no nonce changes: the
 * state before the nonce's block, the padded words around it and the schedules of later blocks.
 * Find clips the range, settles trivial targets and passes the read-only template to the chosen
 * kernel. The portable kernel needs only the message, its size and the nonce offset, so it also
 * serves messages whose template could not be completed.
 */
#include "crypto/nonce_search.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "crypto/nonce_template.h"
#include "crypto/sha256.h"

#if defined(__x86_64__)
#include <cpuid.h>
#define NORV_NONCE_X86 1
#endif

namespace norv::crypto {
namespace nonce_internal {

// Also read by the SHA extension kernel, which loads them four at a time, so they must stay
// contiguous and in round order.
const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined.
uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t LoadBE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The full message schedule of one block.
void Schedule(const uint32_t words[16], uint32_t w[64]) {
  for (int t = 0; t < 16; ++t) w[t] = words[t];
  for (int t = 16; t < 64; ++t) {
    uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
}

// Rounds [from, to) of the compression on the working variables s (a..h).
void Rounds(uint32_t s[8], const uint32_t w[64], int from, int to) {
  for (int t = from; t < to; ++t) {
    uint32_t s1 = Rotr(s[4], 6) ^ Rotr(s[4], 11) ^ Rotr(s[4], 25);
    uint32_t ch = (s[4] & s[5]) ^ (~s[4] & s[6]);
    uint32_t t1 = s[7] + s1 + ch + kRoundConstants[t] + w[t];
    uint32_t s0 = Rotr(s[0], 2) ^ Rotr(s[0], 13) ^ Rotr(s[0], 22);
    uint32_t maj = (s[0] & s[1]) ^ (s[0] & s[2]) ^ (s[1] & s[2]);
    // t1, s0 and maj are computed before this shift because they need the old variables.
    // Afterwards s[4] holds the old d, so adding t1 makes the new e, and s[0] is overwritten with
    // the new a.
    for (int i = 7; i > 0; --i) s[i] = s[i - 1];
    s[4] += t1;
    s[0] = t1 + s0 + maj;
  }
}

void Compress(uint32_t state[8], const uint32_t words[16]) {
  uint32_t w[64];
  Schedule(words, w);
  uint32_t s[8];
  std::memcpy(s, state, sizeof(s));
  Rounds(s, w, 0, 64);
  // SHA-256 adds the block's input state back after the 64 rounds, which is why the rounds work on
  // a copy.
  for (int i = 0; i < 8; ++i) state[i] += s[i];
}

// A shift of hi or lo by `bits` (right when positive, left when negative) as the pair of shift
// counts NonceWord holds, 32 standing for zero.
void SplitShift(int bits, uint32_t* right, uint32_t* left) {
  *right = bits >= 0 ? static_cast<uint32_t>(std::min(bits, 32)) : 32;
  *left = bits < 0 ? static_cast<uint32_t>(std::min(-bits, 32)) : 32;
}

// Whether the template fits the vector kernels: at most kMaxConstBlocks blocks after the nonce.
bool BuildTemplate(const uint8_t* message, size_t size, size_t nonce_offset, NonceTemplate* t) {
  // Only the pointer is kept, so the message buffer must outlive the template and must not move.
  t->message = message;
  t->message_size = size;
  t->nonce_offset = nonce_offset;

  // Padding needs 9 bytes, the 0x80 marker and an 8-byte length, rounded up to whole blocks. A
  // size of 55 gives 127 / 64 = 1 block; 56 gives 128 / 64 = 2.
  const size_t padded_size = (size + 9 + 63) / 64 * 64;
  std::vector<uint8_t> padded(padded_size, 0);
  std::memcpy(padded.data(), message, size);
  // The nonce bytes must be zero in the template, because a kernel ORs the shifted nonce halves
  // into these words.
  std::memset(padded.data() + nonce_offset, 0, 8);
  padded[size] = 0x80;
  const uint64_t bit_length = uint64_t{size} * 8;
  for (int i = 0; i < 8; ++i) {
    padded[padded_size - 1 - i] = static_cast<uint8_t>(bit_length >> (8 * i));
  }

  const size_t first_block = nonce_offset / 64;
  const size_t last_block = (nonce_offset + 7) / 64;
  const size_t blocks = padded_size / 64;
  // Stopping here leaves only the message pointer, size and offset filled in, which is enough for
  // the portable kernel but not for the others.
  if (blocks - last_block - 1 > kMaxConstBlocks) return false;

  std::memcpy(t->midstate, kInitialState, sizeof(t->midstate));
  for (size_t b = 0; b < first_block; ++b) {
    uint32_t words[16];
    for (int i = 0; i < 16; ++i) words[i] = LoadBE32(&padded[b * 64 + 4 * i]);
    Compress(t->midstate, words);
  }

  // An offset of 56 ends at byte 63 and stays in one block; an offset of 60 ends at byte 67 and
  // spans two.
  t->nonce_blocks = static_cast<int>(last_block - first_block + 1);
  for (int b = 0; b < t->nonce_blocks; ++b) {
    for (int i = 0; i < 16; ++i) t->words[b][i] = LoadBE32(&padded[(first_block + b) * 64 + 4 * i]);
  }

  // The nonce's bytes fall into two aligned words, or three when it is not word aligned. The
  // nonce byte j (0..7, big-endian) sits in word k = (s + j) / 4 counted from the first of them,
  // s being the nonce's offset within that word; hi's byte j moves right by 8 (s - 4k) bits and
  // lo's byte j - 4 by 8 (s + 4 - 4k).
  const int s = static_cast<int>(nonce_offset % 4);
  const size_t first_word = nonce_offset / 4;
  t->nonce_word_count = s == 0 ? 2 : 3;
  for (int k = 0; k < t->nonce_word_count; ++k) {
    NonceWord& nw = t->nonce_words[k];
    const size_t word = first_word + static_cast<size_t>(k);
    nw.block = static_cast<int>(word / 16 - first_block);
    nw.index = static_cast<int>(word % 16);
    // For offset 94, s is 2 and the first word is 23, which is index 7 of the nonce's first block.
    // Word k = 0 takes hi >> 16, k = 1 takes hi << 16 and lo >> 16, and k = 2 takes lo << 16. The
    // shifts of 48 bits either way become 32, meaning no contribution.
    SplitShift(8 * (s - 4 * k), &nw.hi_right, &nw.hi_left);
    SplitShift(8 * (s + 4 - 4 * k), &nw.lo_right, &nw.lo_left);
  }

  // Rounds of the first nonce block before its first nonce word use constant words only.
  t->skip_rounds = t->nonce_words[0].index / 4 * 4;
  {
    // The skip is rounded down to a multiple of four because the SHA extension kernel runs rounds
    // in groups of four. A first nonce word at index 7 skips 4 rounds. At most 12 are skipped, so
    // they read only message words and no expanded ones that depend on the nonce.
    uint32_t w[64];
    Schedule(t->words[0], w);
    std::memcpy(t->skip_state, t->midstate, sizeof(t->skip_state));
    Rounds(t->skip_state, w, 0, t->skip_rounds);
  }

  t->const_blocks = static_cast<int>(blocks - last_block - 1);
  for (int c = 0; c < t->const_blocks; ++c) {
    uint32_t words[16];
    const size_t b = last_block + 1 + static_cast<size_t>(c);
    for (int i = 0; i < 16; ++i) words[i] = LoadBE32(&padded[b * 64 + 4 * i]);
    Schedule(words, t->const_wk[c]);
    // Adding the round constants now leaves a kernel one ready-made addend per round for these
    // blocks.
    for (int i = 0; i < 64; ++i) t->const_wk[c][i] += kRoundConstants[i];
  }
  return true;
}

uint32_t LeadingZeroBits(const Digest& d) {
  uint32_t count = 0;
  for (uint8_t b : d) {
    // The byte is widened to 32 bits, so 24 of the counted zeros are not its own: 0x10 gives 27 -
    // 24 = 3. Zero bytes are handled apart because __builtin_clz(0) is undefined.
    if (b != 0) return count + static_cast<uint32_t>(__builtin_clz(b) - 24);
    count += 8;
  }
  return count;
}

// The portable kernel: the SHA-256 state after the whole blocks before the nonce, copied for each
// nonce and given the rest of the message.
bool SearchPortable(const NonceTemplate& t, uint64_t first, uint64_t count, uint32_t zero_bits,
                    uint64_t* found) {
  // Rounds down to a block boundary. Offset 94 gives a prefix of 64 bytes and puts the nonce at
  // byte 30 of the tail.
  const size_t prefix_size = t.nonce_offset / 64 * 64;
  Sha256Stream prefix;
  prefix.Update(std::span(t.message, prefix_size));
  std::vector<uint8_t> tail(t.message + prefix_size, t.message + t.message_size);
  uint8_t* nonce_at = tail.data() + (t.nonce_offset - prefix_size);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t nonce = first + i;
    for (int b = 7; b >= 0; --b) nonce_at[7 - b] = static_cast<uint8_t>(nonce >> (8 * b));
    // Finishing a copy keeps the prefix state reusable for the next nonce.
    Sha256Stream s = prefix;
    s.Update(tail);
    if (LeadingZeroBits(s.Final()) >= zero_bits) {
      *found = nonce;
      return true;
    }
  }
  return false;
}

#if defined(NORV_NONCE_X86)
bool HasShaExtensions() {
  unsigned eax, ebx, ecx, edx;
  // CPUID leaf 7, subleaf 0 reports the SHA extensions in EBX bit 29; the call returns 0 when the
  // CPU has no such leaf.
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & (1u << 29)) != 0;
}
#endif

}  // namespace

// Hashes the whole message afresh and checks the full digest. The SHA extension kernel calls it
// only for nonces whose first digest word already passed, so the copy made per call is rare at
// high targets.
bool MeetsTarget(const NonceTemplate& t, uint64_t nonce, uint32_t zero_bits) {
  std::vector<uint8_t> m(t.message, t.message + t.message_size);
  for (int b = 7; b >= 0; --b) m[t.nonce_offset + 7 - b] = static_cast<uint8_t>(nonce >> (8 * b));
  return LeadingZeroBits(Sha256(m)) >= zero_bits;
}

#if !defined(NORV_NONCE_X86)
bool SearchAvx512(const NonceTemplate&, uint64_t, uint64_t, uint32_t, uint64_t*) { return false; }
bool SearchAvx2(const NonceTemplate&, uint64_t, uint64_t, uint32_t, uint64_t*) { return false; }
bool SearchShaNi(const NonceTemplate&, uint64_t, uint64_t, uint32_t, uint64_t*) { return false; }
#endif

}  // namespace nonce_internal

using nonce_internal::NonceTemplate;

std::string_view NonceKernelName(NonceKernel kernel) {
  switch (kernel) {
    case NonceKernel::kPortable:
      return "portable";
    case NonceKernel::kAvx2:
      return "avx2";
    case NonceKernel::kShaNi:
      return "sha-ni";
    case NonceKernel::kAvx512:
      return "avx512";
  }
  return "unknown";
}

bool NonceKernelSupported(NonceKernel kernel) {
  switch (kernel) {
    case NonceKernel::kPortable:
      return true;
#if defined(NORV_NONCE_X86)
    case NonceKernel::kAvx2:
      return __builtin_cpu_supports("avx2");
    case NonceKernel::kShaNi:
      // The SHA kernel also uses SSE4.1 instructions, such as the lane extract that reads its
      // result, so both features are required.
      return __builtin_cpu_supports("sse4.1") && nonce_internal::HasShaExtensions();
    case NonceKernel::kAvx512:
      return __builtin_cpu_supports("avx512f");
#else
    default:
      return false;
#endif
  }
  return false;
}

std::vector<NonceKernel> SupportedNonceKernels() {
  std::vector<NonceKernel> out;
  for (NonceKernel k :
       {NonceKernel::kPortable, NonceKernel::kAvx2, NonceKernel::kShaNi, NonceKernel::kAvx512}) {
    if (NonceKernelSupported(k)) out.push_back(k);
  }
  return out;
}

NonceKernel FastestNonceKernel() {
  // Detection runs once, on the first call; later calls, including those made for the
  // constructor's default argument, read the stored answer.
  static const NonceKernel fastest = [] {
    for (NonceKernel k : {NonceKernel::kAvx512, NonceKernel::kShaNi, NonceKernel::kAvx2}) {
      if (NonceKernelSupported(k)) return k;
    }
    return NonceKernel::kPortable;
  }();
  return fastest;
}

NonceSearch::NonceSearch(std::span<const uint8_t> message, size_t nonce_offset, NonceKernel kernel)
    : message_(message.begin(), message.end()),
      kernel_(NonceKernelSupported(kernel) ? kernel : NonceKernel::kPortable),
      template_(std::make_unique<NonceTemplate>()) {
  assert(nonce_offset + 8 <= message_.size());
  // The template points into message_, the object's own copy, so the caller's buffer may go away
  // after construction.
  if (!nonce_internal::BuildTemplate(message_.data(), message_.size(), nonce_offset,
                                     template_.get())) {
    kernel_ = NonceKernel::kPortable;
  }
}

// Defined here because the header only forward-declares NonceTemplate, and unique_ptr needs the
// complete type to delete it.
NonceSearch::~NonceSearch() = default;

std::optional<uint64_t> NonceSearch::Find(uint64_t first, uint64_t count,
                                          uint32_t zero_bits) const {
  // With first = 2^64 - 4, at most 4 nonces remain. Zero is left out because UINT64_MAX - 0 + 1
  // would wrap to 0 and empty the range.
  if (first > 0) count = std::min(count, UINT64_MAX - first + 1);  // no wrap past 2^64 - 1
  if (count == 0) return std::nullopt;
  // Must follow the empty-range test, which has no nonce to return. It also keeps 0 away from the
  // kernels, where a bound of 1 << (32 - zero_bits) would shift by 32.
  if (zero_bits == 0) return first;
  // A digest has only 256 bits, so no nonce can qualify.
  if (zero_bits > 256) return std::nullopt;
  uint64_t found = 0;
  bool ok = false;
  switch (kernel_) {
    case NonceKernel::kPortable:
      ok = nonce_internal::SearchPortable(*template_, first, count, zero_bits, &found);
      break;
    case NonceKernel::kAvx2:
      ok = nonce_internal::SearchAvx2(*template_, first, count, zero_bits, &found);
      break;
    case NonceKernel::kShaNi:
      ok = nonce_internal::SearchShaNi(*template_, first, count, zero_bits, &found);
      break;
    case NonceKernel::kAvx512:
      ok = nonce_internal::SearchAvx512(*template_, first, count, zero_bits, &found);
      break;
  }
  if (!ok) return std::nullopt;
  return found;
}

}  // namespace norv::crypto
