/*
 * Trims, splits, compares and parses text, and renders arbitrary bytes in a form fit for display.
 * DecodeRune is the shared UTF-8 step: a length of 0 marks malformed input, at which trimming
 * stops and the escaping functions write one byte as \x and carry on with the next. Quote builds a
 * quoted literal and escapes what IsPrint rejects. InertText and InertExcerpt share AppendInert,
 * which copies quotes and backslashes unchanged and escapes control characters, line separators
 * and characters that reorder text. No state is kept between calls.
 */
#include "base/strings.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/hex.h"

namespace norv {
namespace {

// Code points above U+007F that are assigned in Unicode but that are not printable
// (categories Cc, Zs other than U+0020, Zl, Zp, Cf, Co, Cs), as of Unicode 15. Unassigned code
// points are not listed: they are written as they are, where a full table would escape them.
struct RuneRange {
  // Both bounds are inclusive.
  char32_t lo, hi;
};
// The ranges must stay ascending and disjoint, because IsPrint stops at the first one that begins
// above its argument.
constexpr RuneRange kNotPrintable[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},     {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},     {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},     {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},     {0xD800, 0xF8FF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},   {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},   {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};

// For U+00A5 the first range ends below it at U+00A0 and the second begins above it at U+00AD, so
// the search ends there with true.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  for (const RuneRange& range : kNotPrintable) {
    if (r < range.lo) return true;
    if (r <= range.hi) return false;
  }
  return true;
}

// The white space of TrimSpace, by code point.
constexpr RuneRange kSpaces[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

bool IsSpace(char32_t r) {
  for (const RuneRange& range : kSpaces) {
    if (r < range.lo) return false;
    if (r <= range.hi) return true;
  }
  return false;
}

// Length of the white-space character that starts at s[i], or 0.
size_t SpaceAt(std::string_view s, size_t i) {
  // DecodeRune reads the first byte unconditionally, so i must be less than s.size(); the callers
  // ensure it.
  auto [r, len] = DecodeRune(s.substr(i));
  return len != 0 && IsSpace(r) ? len : 0;
}

// Length of a white-space character that ends at s[end - 1], or 0.
size_t SpaceBefore(std::string_view s, size_t end) {
  // No character in kSpaces takes more than three bytes in UTF-8. The length must match exactly:
  // in " a" the try with two bytes finds the one-byte space at the start, and accepting it would
  // cut off the "a".
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (SpaceAt(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

// The result is a view into the caller's bytes and is valid only as long as they are. Text made up
// of white space alone gives an empty view, as start then reaches the end and the second loop does
// not run.
std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t n = SpaceAt(s, start);
    if (n == 0) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    size_t n = SpaceBefore(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(start, end - start);
}

// There is always one piece more than there are separators: "a,,b," split at ',' gives "a", "",
// "b" and "", and empty input gives one empty piece.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// from_chars takes a leading '-' but no '+', so one plus is removed here, and "+-5" must then be
// refused explicitly. The result counts only when true is returned: "12x" fails, yet has already
// stored 12 in *out.
bool ParseInt64(std::string_view s, int64_t* out) {
  bool plus = !s.empty() && s[0] == '+';
  if (plus) s.remove_prefix(1);
  if (s.empty() || (plus && s[0] == '-')) return false;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, *out);
  return ec == std::errc() && ptr == end;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The text must not be empty. Callers have to test the length, not the code point, for failure: a
// valid NUL byte gives {0, 1}, malformed input {0, 0}.
std::pair<char32_t, size_t> DecodeRune(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  char32_t r;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // The lead bytes 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through to
  // the rejection below, as do stray continuation bytes and 0xF5 and above.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    r = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    r = b0 & 0x0Fu;
    // After 0xE0 a second byte below 0xA0 would be an overlong form of a code point under U+0800;
    // after 0xED one above 0x9F would encode a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    r = b0 & 0x07u;
    // Likewise 0xF0 needs at least 0x90 to reach U+10000, and 0xF4 at most 0x8F to stay within
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  if (s.size() < len) return {0, 0};
  for (size_t i = 1; i < len; ++i) {
    unsigned char b = byte(i);
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {0, 0};
    // Each continuation byte adds six bits: for E2 80 8B, r goes from 0x2 to 0x80 to 0x200B.
    r = (r << 6) | (b & 0x3Fu);
  }
  return {r, len};
}

namespace {

// Invisible characters that change the order in which the text around them is shown.
bool ReordersText(char32_t r) {
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) ||
         (r >= 0x2066 && r <= 0x2069);
}

// Appends the inert form of s to out until out holds `limit` bytes or more; returns the number of
// bytes of s consumed.
size_t AppendInert(std::string& out, std::string_view s, bool keep_line_feeds, size_t limit) {
  const size_t total = s.size();
  while (!s.empty() && out.size() < limit) {
    // Plain ASCII, the common case, is copied as a run.
    size_t plain = 0;
    // This cannot wrap around, since the loop condition has just shown out to be shorter than
    // limit.
    const size_t room = limit - out.size();
    while (plain < s.size() && plain < room && s[plain] >= ' ' && s[plain] < 0x7F) ++plain;
    out.append(s.substr(0, plain));
    s.remove_prefix(plain);
    if (s.empty() || out.size() >= limit) break;
    auto [r, len] = DecodeRune(s);
    if (len == 0) {
      out += "\\x";
      AppendHexByte(out, static_cast<unsigned char>(s[0]));
      // Only one byte is dropped, so a valid character right after a stray byte is still decoded.
      s.remove_prefix(1);
      continue;
    }
    std::string_view encoded = s.substr(0, len);
    s.remove_prefix(len);
    // This test must come before the next one, which would escape the line feed.
    if (r == '\n' && keep_line_feeds) {
      out += '\n';
    } else if (r == '\n' || r == '\r' || r == '\t') {
      out += BackslashEscape(r);
    } else if (r < ' ' || r == 0x7F) {
      out += "\\x";
      AppendHexByte(out, static_cast<unsigned>(r));
    } else if ((r >= 0x80 && r <= 0x9F) || ReordersText(r) || r == 0x2028 || r == 0x2029) {
      // Four digits are enough, as every code point that gets here lies below U+10000.
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
    } else {
      out += encoded;
    }
  }
  return total - s.size();
}

}  // namespace

std::string InertText(std::string_view s, bool keep_line_feeds) {
  std::string out;
  out.reserve(s.size());
  AppendInert(out, s, keep_line_feeds, SIZE_MAX);
  return out;
}

std::string InertExcerpt(std::string_view s, size_t limit) {
  std::string out;
  out.reserve(std::min(s.size(), limit) + 32);
  const size_t used = AppendInert(out, s, false, limit);
  // The count is in bytes of the input, not of the escaped output: "abcdef" with a limit of 4
  // gives "abcd ... (2 bytes cut)".
  if (used < s.size()) out += fmt::format(" ... ({} bytes cut)", s.size() - used);
  return out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    auto [r, len] = DecodeRune(s);
    if (len == 0) {
      unsigned char b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      AppendHexByte(out, b);
      s.remove_prefix(1);
      continue;
    }
    std::string_view encoded = s.substr(0, len);
    s.remove_prefix(len);
    // This comes before IsPrint, which would let a printable character that has its own escape
    // through unchanged.
    if (const char* escape = BackslashEscape(r)) {
      out += escape;
      continue;
    }
    if (IsPrint(r)) {
      out += encoded;
      continue;
    }
    switch (r) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r < ' ' || r == 0x7F) {
          out += "\\x";
          AppendHexByte(out, static_cast<unsigned>(r));
        } else if (r < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<uint32_t>(r));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace norv
