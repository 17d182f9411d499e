// Standard Base64 (RFC 4648 alphabet with "+" and "/") with padding, decoded strictly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace norv {

std::string Base64Encode(std::span<const uint8_t> data);
// Base64Encode's text appended to out.
void AppendBase64(std::string& out, std::span<const uint8_t> data);

// Decodes padded Base64. The length must be a multiple of four, "=" may appear only as the last
// one or two characters, and no other character (white space included) is accepted.
Result<Bytes> Base64Decode(std::string_view text);

}  // namespace norv
