// Hexadecimal text.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace norv {

// Lower-case hexadecimal of the bytes.
std::string HexEncode(std::span<const uint8_t> data);

// Decodes hexadecimal of either case. Errors: "odd length hex string" and
// "invalid hex byte: U+XXXX" for the first character that is not a hex digit.
Result<Bytes> HexDecode(std::string_view text);

// True when text is exactly n characters of hex digits of either case.
bool IsHex(std::string_view text, size_t n);

}  // namespace norv
