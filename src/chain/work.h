// Accumulated proof of work: sums of 2^TargetBits over blocks, as a fixed-width unsigned integer.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>

namespace norv::chain {

// An unsigned 320-bit integer with the operations the work sums use: construction from a small
// number, left shift, addition and comparison. A block adds at most 2^256 (its TargetBits is at
// most 256), so a sum could pass 2^320 only after 2^64 blocks, which cannot happen. Beyond the top
// bit, as with the built-in unsigned types, a sum wraps and a shift loses the bits it moves out.
// A plain value: copying it copies 40 bytes, and it never allocates.
class Work {
 public:
  static constexpr unsigned kBits = 320;

  constexpr Work() = default;
  // Implicit, so that `Work total = 0;` reads as it does for a built-in integer.
  // NOLINTNEXTLINE(google-explicit-constructor)
  constexpr Work(uint64_t value) { limbs_[kLimbs - 1] = value; }

  constexpr Work& operator+=(const Work& other) {
    uint64_t carry = 0;
    for (size_t i = kLimbs; i-- > 0;) {
      const uint64_t sum = limbs_[i] + other.limbs_[i];
      const uint64_t with_carry = sum + carry;
      carry = static_cast<uint64_t>(sum < limbs_[i]) | static_cast<uint64_t>(with_carry < sum);
      limbs_[i] = with_carry;
    }
    return *this;
  }

  constexpr Work& operator<<=(unsigned bits) {
    if (bits >= kBits) return *this = Work();
    const size_t whole = bits / 64;
    const unsigned part = bits % 64;
    for (size_t i = 0; i < kLimbs; ++i) {  // limb i takes from limbs i + whole and the one after
      const size_t from = i + whole;
      uint64_t v = from < kLimbs ? limbs_[from] << part : 0;
      if (part != 0 && from + 1 < kLimbs) v |= limbs_[from + 1] >> (64 - part);
      limbs_[i] = v;
    }
    return *this;
  }

  friend constexpr Work operator+(Work a, const Work& b) { return a += b; }
  friend constexpr Work operator<<(Work a, unsigned bits) { return a <<= bits; }
  friend constexpr bool operator==(const Work&, const Work&) = default;
  friend constexpr auto operator<=>(const Work&, const Work&) = default;

 private:
  static constexpr size_t kLimbs = kBits / 64;
  // Most significant limb first, so that the default comparison orders by value.
  std::array<uint64_t, kLimbs> limbs_{};
};

}  // namespace norv::chain
