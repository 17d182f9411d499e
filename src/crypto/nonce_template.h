// What the nonce-search kernels share: the parts of a message that stay the same for every nonce,
// computed once. Internal to the crypto layer (nonce_search*.cc); plain data, so that the kernels,
// which are compiled for other instruction sets, instantiate no shared inline code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norv::crypto::nonce_internal {

// The SHA-256 round constants.
extern const uint32_t kRoundConstants[64];

// One 32-bit message word that holds nonce bytes: its value is
//   base | hi >> hi_right | hi << hi_left | lo >> lo_right | lo << lo_left
// where hi and lo are the high and low halves of the nonce and a shift of 32 stands for zero.
struct NonceWord {
  int block;  // 0 or 1: which of the nonce's blocks
  int index;  // 0..15 within that block
  uint32_t hi_right, hi_left, lo_right, lo_left;
};

inline constexpr int kMaxConstBlocks = 4;

struct NonceTemplate {
  // The padded message, with the nonce bytes zero. Its blocks before the first nonce byte are
  // absorbed into `midstate`; the one or two blocks holding nonce bytes follow (`words`), then
  // blocks of constant words whose message schedule plus round constants is `const_wk`.
  const uint8_t* message = nullptr;  // the original message (candidates are checked on it)
  size_t message_size = 0;
  size_t nonce_offset = 0;

  uint32_t midstate[8] = {};
  int nonce_blocks = 1;
  uint32_t words[2][16] = {};
  int nonce_word_count = 0;
  NonceWord nonce_words[3] = {};
  // Rounds of the first nonce block that use only constant words, rounded down to a multiple of
  // 4, and the state after them.
  int skip_rounds = 0;
  uint32_t skip_state[8] = {};
  int const_blocks = 0;
  uint32_t const_wk[kMaxConstBlocks][64] = {};
};

// Whether the message with `nonce` written in hashes to a digest with at least `zero_bits` leading
// zero bits. Compiled for the baseline instruction set; the kernels call it for their candidates.
bool MeetsTarget(const NonceTemplate& t, uint64_t nonce, uint32_t zero_bits);

// The kernels. Each hashes the nonces first, first + 1, ... (count of them, count >= 1, with no
// wrap past 2^64 - 1), and returns true with the smallest one that meets the target.
bool SearchAvx512(const NonceTemplate& t, uint64_t first, uint64_t count, uint32_t zero_bits,
                  uint64_t* found);
bool SearchAvx2(const NonceTemplate& t, uint64_t first, uint64_t count, uint32_t zero_bits,
                uint64_t* found);
bool SearchShaNi(const NonceTemplate& t, uint64_t first, uint64_t count, uint32_t zero_bits,
                 uint64_t* found);

}  // namespace norv::crypto::nonce_internal
