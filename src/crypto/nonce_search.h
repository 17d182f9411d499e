// Proof-of-work search over a message whose only changing part is an 8-byte big-endian nonce: the
// smallest nonce of a range whose SHA-256 digest begins with a given number of zero bits.
//
// Several kernels do the hashing: 16 nonces at once in AVX-512 registers, 8 in AVX2, interleaved
// SHA extension streams, and a portable one (a saved SHA-256 state of the bytes before the nonce,
// copied per nonce). The fastest one this CPU runs is chosen at run time; the others are compiled
// for their instruction sets only inside their own functions, so the program runs on any x86-64
// (and on other machines with the portable kernel alone). Every kernel returns exactly what a
// one-by-one search returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace norv::crypto {

namespace nonce_internal {
struct NonceTemplate;
}

enum class NonceKernel { kPortable, kAvx2, kShaNi, kAvx512 };

// "portable", "avx2", "sha-ni", "avx512".
std::string_view NonceKernelName(NonceKernel kernel);
// Whether this CPU (and operating system) runs the kernel.
bool NonceKernelSupported(NonceKernel kernel);
// The kernels this CPU runs, the portable one first.
std::vector<NonceKernel> SupportedNonceKernels();
// The fastest kernel this CPU runs: AVX-512, then SHA extensions, then AVX2, then portable.
NonceKernel FastestNonceKernel();

// A search over one message. What stays the same for every nonce (the SHA-256 state after the
// blocks before the nonce, the words around it, the message schedule of the blocks after it) is
// computed once here. Find is const and may run on many threads at once.
class NonceSearch {
 public:
  // `message` holds the nonce big-endian at `nonce_offset` (its value there is ignored);
  // nonce_offset + 8 <= message.size(). A kernel this CPU does not run falls back to portable.
  NonceSearch(std::span<const uint8_t> message, size_t nonce_offset,
              NonceKernel kernel = FastestNonceKernel());
  ~NonceSearch();
  NonceSearch(const NonceSearch&) = delete;
  NonceSearch& operator=(const NonceSearch&) = delete;

  // The smallest nonce among first, first + 1, ..., first + count - 1 (the range stops at
  // 2^64 - 1) whose message hashes to at least `zero_bits` leading zero bits, if any.
  std::optional<uint64_t> Find(uint64_t first, uint64_t count, uint32_t zero_bits) const;

  NonceKernel kernel() const { return kernel_; }

 private:
  std::vector<uint8_t> message_;
  NonceKernel kernel_;
  std::unique_ptr<nonce_internal::NonceTemplate> template_;
};

}  // namespace norv::crypto
