// Small text helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv {

// Removes leading and trailing white space as Unicode defines it (ASCII space, tab, line feed,
// vertical tab, form feed, carriage return, and U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000 in UTF-8).
std::string_view TrimSpace(std::string_view s);

// Splits at every occurrence of sep; n separators give n + 1 parts.
std::vector<std::string> Split(std::string_view s, char sep);

// The backslash escape that both Quote and the JSON writer give c (\" \\ \n \r \t), or nullptr
// for any other character.
constexpr const char* BackslashEscape(char32_t c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

// text in double quotes with backslash escapes, as the %q verb writes it: \" and \\, \a \b \f
// \n \r \t \v, \xXX for other control bytes and invalid UTF-8, \uXXXX or \UXXXXXXXX for
// other code points that are not printable; printable UTF-8 as it is.
std::string Quote(std::string_view text);

// text made safe for a terminal or a log line: C0 control characters, DEL and C1 control
// characters (U+0080-U+009F) are written as escapes (\n \r \t, \xXX, \u00XX), and so are bytes
// that are not valid UTF-8 (\xXX) and the invisible characters that reorder the text around them
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069, as \uXXXX), and the line and paragraph
// separators (U+2028, U+2029, which some viewers break a line at), so that no text from outside
// can start a line of its own, send the terminal an escape sequence or show itself as other text.
// With keep_line_feeds, a line feed stays as it is (for a text whose layout has lines). Printable
// text, UTF-8 included, is unchanged.
std::string InertText(std::string_view text, bool keep_line_feeds = false);

// InertText of a text from outside (a peer's answer, say) made short for a log line: at most
// `limit` bytes of escaped text, then, when some was left out, " ... (N bytes cut)" with N the
// bytes of the original text not shown. An escape is never split.
std::string InertExcerpt(std::string_view text, size_t limit = 200);

// Parses an optional sign followed by decimal digits within the signed 64-bit range; nothing
// else (no spaces, no point, no empty digit string) is accepted.
bool ParseInt64(std::string_view s, int64_t* out);

// c with A-Z turned into a-z; every other byte as it is.
constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// c with a-z turned into A-Z; every other byte as it is.
constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// s with A-Z turned into a-z.
std::string AsciiLower(std::string_view s);

// True when a and b are equal but for the case of ASCII letters.
bool AsciiEqualFold(std::string_view a, std::string_view b);

// Decodes the UTF-8 sequence at the start of s (not empty): the code point and its length in
// bytes, or length 0 for an invalid or incomplete sequence (overlong forms, surrogates and values
// above U+10FFFF are invalid).
std::pair<char32_t, size_t> DecodeRune(std::string_view s);

}  // namespace norv
