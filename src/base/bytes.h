// Byte strings and big-endian encoding helpers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace norv {

using Bytes = std::vector<uint8_t>;

inline void PutBE16(Bytes& out, uint16_t v) {
  // The cast keeps only the low eight bits, so no mask is needed: 0x0102 is appended as 01 02.
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

inline void PutBE32(Bytes& out, uint32_t v) {
  // shift must be signed: after the last byte, at shift 0, it becomes -8 and ends the loop.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void PutBE64(Bytes& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Writes v big-endian into the 8 bytes at p.
inline void StoreBE64(uint8_t* p, uint64_t v) {
  // Fills from the last byte back, so the low byte of v lands in p[7].
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v = 0;
  // Each step moves the bytes read so far up by eight bits, so p[0] ends as the highest byte. This
  // reads back what StoreBE64 or PutBE64 wrote.
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

inline void PutBytes(Bytes& out, std::span<const uint8_t> data) {
  out.insert(out.end(), data.begin(), data.end());
}

inline void PutBytes(Bytes& out, std::string_view data) {
  out.insert(out.end(), data.begin(), data.end());
}

// Length-prefixed text: the low 32 bits of the byte length, big-endian, then the bytes.
inline void writeLPString(Bytes& out, std::string_view s) {
  PutBE32(out, static_cast<uint32_t>(s.size()));
  PutBytes(out, s);
}

inline std::span<const uint8_t> AsBytes(std::string_view s) {
  // Nothing is copied: the span is valid only while the text behind s is.
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::string_view AsText(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace norv
