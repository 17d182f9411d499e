// Reading the values of command-line options: switches and unsigned numbers.
#include "base/option_values.h"

#include "base/strings.h"

namespace norv {
namespace {

// Underscores only between digits or between a base prefix and a digit.
bool UnderscoreOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or base prefix, _ underscore, ! anything else
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (AsciiLower(s[1]) == 'b' || AsciiLower(s[1]) == 'o' || AsciiLower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = AsciiLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

bool ParseBool(std::string_view s, bool* value) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    *value = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    *value = false;
    return true;
  }
  return false;
}

// Checks in this order, so an overflow found before a bad character is a range error.
NumError ParseUint(std::string_view s0, uint64_t* value) {
  if (s0.empty()) return NumError::kSyntax;
  std::string_view s = s0;
  uint64_t base = 10;
  if (s[0] == '0') {
    char p = s.size() >= 3 ? AsciiLower(s[1]) : '\0';
    base = p == 'b' ? 2 : p == 'o' ? 8 : p == 'x' ? 16 : 8;
    s.remove_prefix(p == 'b' || p == 'o' || p == 'x' ? 2 : 1);
  }
  const uint64_t cutoff = UINT64_MAX / base + 1;  // smallest n with n * base > UINT64_MAX
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    uint64_t d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<uint64_t>(c - '0');
    } else if (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z') {
      d = static_cast<uint64_t>(AsciiLower(c) - 'a' + 10);
    } else {
      return NumError::kSyntax;
    }
    if (d >= base) return NumError::kSyntax;
    if (n >= cutoff) return NumError::kRange;
    n *= base;
    uint64_t n1 = n + d;
    if (n1 < n) return NumError::kRange;
    n = n1;
  }
  if (underscores && !UnderscoreOk(s0)) return NumError::kSyntax;
  *value = n;
  return NumError::kNone;
}

}  // namespace norv
