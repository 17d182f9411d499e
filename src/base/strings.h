// Small text helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norv {

// Removes leading and trailing white space as Unicode defines it (ASCII space, tab, line feed,
// vertical tab, form feed, carriage return, and U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000 in UTF-8).
std::string_view TrimSpace(std::string_view s);

// Splits at every occurrence of sep; n separators give n + 1 parts.
std::vector<std::string> Split(std::string_view s, char sep);

// Parses an optional sign followed by decimal digits within the signed 64-bit range; nothing
// else (no spaces, no point, no empty digit string) is accepted.
bool ParseInt64(std::string_view s, int64_t* out);

}  // namespace norv
