// Hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace norv {

// The lower-case hexadecimal digits, indexed by value.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// The value of one hexadecimal digit of either case, or -1 when c is not one.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the two lower-case hexadecimal digits of b.
inline void AppendHexByte(std::string& out, unsigned b) {
  out.push_back(kHexDigits[(b >> 4) & 0xF]);
  out.push_back(kHexDigits[b & 0xF]);
}

// Lower-case hexadecimal of the bytes.
std::string HexEncode(std::span<const uint8_t> data);

// Decodes hexadecimal of either case. Errors: "odd length hex string" and
// "invalid hex byte: U+XXXX" for the first character that is not a hex digit.
Result<Bytes> HexDecode(std::string_view text);

// True when text is exactly n characters of hex digits of either case.
bool IsHex(std::string_view text, size_t n);

}  // namespace norv
