// The node's line logger: one line per event on standard error, each prefixed with the local time
// as "2026/08/14 00:00:00 ". Fatal lines end the process with status 1.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace norv::log {

// Writes one line: the local-time prefix, the text and a line feed, which is left out when the text
// already ends in one. Control characters in the text are escaped (InertText), so a value from
// outside never forges a line or reaches the terminal raw. Thread-safe; lines never mix.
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

// Test seam: while set, every finished line (prefix included, without the line feed) goes to the
// sink instead of standard error. Pass nullptr to restore standard error.
void SetSinkForTest(std::function<void(std::string_view)> sink);

// The prefix for a Unix time in seconds, in local time: "2026/08/14 00:00:00 ".
std::string Prefix(int64_t unix_seconds);

}  // namespace norv::log
