/*
 * Converts bytes to padded base64 text and back. Encoding appends to a string, turning three bytes
 * at a time into four characters. Decoding takes groups of four characters through a reverse table
 * built at compile time from the same alphabet, and the first bad position ends it with an error
 * instead of partial output.
 */
#include "base/base64.h"

#include <fmt/format.h>

#include <array>

namespace norv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeReverse() {
  std::array<int8_t, 256> r{};
  for (auto& v : r) v = -1;
  // Stops at 64 so that the literal's closing NUL keeps -1 and is refused like other characters
  // outside the alphabet.
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return r;
}
constexpr auto kReverse = MakeReverse();

Error IllegalAt(size_t offset) {
  return Error(fmt::format("illegal base64 data at input byte {}", offset));
}

}  // namespace

void AppendBase64(std::string& out, std::span<const uint8_t> data) {
  const size_t at = out.size();
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.resize(at + (data.size() + 2) / 3 * 4);
  char* o = out.data() + at;
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    *o++ = kAlphabet[v >> 18 & 63];
    *o++ = kAlphabet[v >> 12 & 63];
    *o++ = kAlphabet[v >> 6 & 63];
    *o++ = kAlphabet[v & 63];
  }
  const size_t rest = data.size() - i;
  if (rest == 0) return;
  // One or two bytes remain; the missing ones count as zero bits, so a lone 0xFF becomes "/w==".
  uint32_t v = uint32_t{data[i]} << 16 | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0);
  *o++ = kAlphabet[v >> 18 & 63];
  *o++ = kAlphabet[v >> 12 & 63];
  *o++ = rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
  *o = '=';
}

std::string Base64Encode(std::span<const uint8_t> data) {
  std::string out;
  AppendBase64(out, data);
  return out;
}

Result<Bytes> Base64Decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    // A cut-off last group is reported at its start: five characters fail at offset 4.
    if (i + 4 > text.size()) return IllegalAt(i);
    int v[4];
    int pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (c == '=') {
        // Padding only in the last group, only in its last two places, and only at its end.
        bool last_group = i + 4 == text.size();
        if (!last_group || j < 2) return IllegalAt(i + j);
        ++pad;
        v[j] = 0;
        continue;
      }
      // Refuses data after padding, as in "QQ=A" at offset 3.
      if (pad > 0) return IllegalAt(i + j);
      v[j] = kReverse[static_cast<unsigned char>(c)];
      if (v[j] < 0) return IllegalAt(i + j);
    }
    uint32_t n = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

}  // namespace norv
