/*
 * Turns bytes into lower-case hexadecimal text and back and checks text of a fixed length; the
 * decoder and the check both take HexDigitValue's word on what a digit is.
 */
#include "base/hex.h"

#include <fmt/format.h>

namespace norv {
std::string HexEncode(std::span<const uint8_t> data) {
  std::string out(data.size() * 2, '\0');
  for (size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = kHexDigits[data[i] >> 4];
    out[2 * i + 1] = kHexDigits[data[i] & 0xf];
  }
  return out;
}

Result<Bytes> HexDecode(std::string_view text) {
  // Report the first bad character before the length, as a reader scanning pairs would.
  for (char c : text) {
    if (HexDigitValue(c) < 0) {
      return Error(fmt::format("invalid hex byte: U+{:04X}", static_cast<unsigned char>(c)));
    }
  }
  if (text.size() % 2 != 0) return Error("odd length hex string");
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // Both digits have passed the loop above, so neither value is -1: "a7" gives 10 << 4 | 7 =
    // 167.
    out[i] = static_cast<uint8_t>(HexDigitValue(text[2 * i]) << 4 | HexDigitValue(text[2 * i + 1]));
  }
  return out;
}

bool IsHex(std::string_view text, size_t n) {
  if (text.size() != n) return false;
  for (char c : text) {
    if (HexDigitValue(c) < 0) return false;
  }
  return true;
}

}  // namespace norv
