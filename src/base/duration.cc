/*
 * Turns a nanosecond count into short text with integer arithmetic alone, so no digit is lost to
 * rounding. FormatDuration takes off the sign, hours and minutes, and AppendFraction prints what
 * is left as a trimmed decimal.
 */
#include "base/duration.h"

#include <cstdint>
#include <string>

namespace norv {
namespace {

// Appends v / 10^prec with the fraction's trailing zeros (and a bare point) removed.
void AppendFraction(std::string& out, uint64_t v, int prec) {
  std::string digits = std::to_string(v);
  // Pads so that at least one digit stands before the point: 5 with prec 3 becomes "0005", which
  // splits into "0" and "005".
  if (static_cast<int>(digits.size()) <= prec) {
    digits.insert(0, static_cast<size_t>(prec) + 1 - digits.size(), '0');
  }
  std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(prec));
  std::string frac = digits.substr(digits.size() - static_cast<size_t>(prec));
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  out += whole;
  if (!frac.empty()) {
    out += '.';
    out += frac;
  }
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string out;
  // Negating the smallest int64_t would overflow, so one is added before the negation and again
  // afterwards, as unsigned.
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  if (ns < 0) out += '-';
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      out += std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      AppendFraction(out, u, 3);
      out += "\u00b5s";
    } else {
      AppendFraction(out, u, 6);
      out += "ms";
    }
    return out;
  }
  uint64_t total_seconds = u / 1'000'000'000ULL;
  uint64_t frac_ns = u % 1'000'000'000ULL;
  uint64_t hours = total_seconds / 3600;
  uint64_t minutes = (total_seconds / 60) % 60;
  uint64_t seconds = total_seconds % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  // Seconds and fraction go in as one number of nanoseconds: 1.5 s is 1500000000, printed with
  // nine decimals and trimmed to "1.5".
  AppendFraction(out, seconds * 1'000'000'000ULL + frac_ns, 9);
  out += "s";
  return out;
}

}  // namespace norv
