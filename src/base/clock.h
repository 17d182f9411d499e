// Wall-clock time as a value that can be passed in, so that code that depends on time can be
// tested with a settable clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace norv {

using TimePoint = std::chrono::system_clock::time_point;

// Returns the current time. Must be safe to call from any thread.
using Clock = std::function<TimePoint()>;

inline Clock SystemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

// Whole Unix seconds (UTC), rounded towards negative infinity.
inline int64_t UnixSeconds(TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

inline TimePoint FromUnixSeconds(int64_t s) { return TimePoint(std::chrono::seconds(s)); }

}  // namespace norv
