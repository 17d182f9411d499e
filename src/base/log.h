// The node's line logger: one line per event on standard error, each prefixed with the local time
// as "2026/08/14 00:00:00 ". Fatal lines end the process with status 1.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.h"

namespace norv::log {

// Longest text of a line, escapes included; the rest is cut (InertExcerpt says how much).
inline constexpr size_t kMaxLineText = 4096;

// Writes one line: the local-time prefix, the text and a line feed, which is left out when the text
// already ends in one. Control characters in the text are escaped (InertText), so a value from
// outside never forges a line or reaches the terminal raw, and a text longer than kMaxLineText is
// cut. Thread-safe; lines never mix.
void Line(std::string_view text);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Line(fmt::format(format, std::forward<Args>(args)...));
}

// Logs the line and exits the process with status 1.
[[noreturn]] void FatalLine(std::string_view text);

template <typename... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
  FatalLine(fmt::format(format, std::forward<Args>(args)...));
}

// Holds back repeated lines of one kind about one subject (a peer's failures, say), so that what
// others send cannot fill the disk: of the lines of one key, `burst` are written in each `period`
// and the others counted; the next line written for the key ends with "(N similar lines left
// out)". At most `max_keys` keys are followed; past that those whose period is over are forgotten,
// and then all. Thread-safe.
class Limiter {
 public:
  explicit Limiter(Clock clock = SystemClock(),
                   std::chrono::seconds period = std::chrono::minutes(1), size_t burst = 3,
                   size_t max_keys = 4096);

  // The text is only formatted when the line is written.
  template <typename... Args>
  void Logf(std::string_view key, fmt::format_string<Args...> format, Args&&... args) {
    size_t held = 0;
    if (!Admit(key, &held)) return;
    Write(fmt::format(format, std::forward<Args>(args)...), held);
  }
  void Line(std::string_view key, std::string_view text) {
    size_t held = 0;
    if (Admit(key, &held)) Write(std::string(text), held);
  }

 private:
  struct Entry {
    TimePoint start;  // when the key's current period began
    size_t written;   // lines written in it
    size_t held;      // lines held back since the last one written
  };
  // True when a line of the key is to be written now; *held: the lines held back before it.
  bool Admit(std::string_view key, size_t* held);
  static void Write(std::string text, size_t held);

  const Clock clock_;
  const std::chrono::seconds period_;
  const size_t burst_;
  const size_t max_keys_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// The process's limiter for lines about peers: keys name the kind of line and the peer.
Limiter& Peers();

// Test seam: while set, every finished line (prefix included, without the line feed) goes to the
// sink instead of standard error. Pass nullptr to restore standard error.
void SetSinkForTest(std::function<void(std::string_view)> sink);

// The prefix for a Unix time in seconds, in local time: "2026/08/14 00:00:00 ".
std::string Prefix(int64_t unix_seconds);

}  // namespace norv::log
