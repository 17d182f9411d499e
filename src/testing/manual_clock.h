// A clock for tests that stands still until it is set or advanced.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/clock.h"

namespace norv::testing {

// Thread-safe. AsClock's clock reads this object, which must outlive it.
class ManualClock {
 public:
  explicit ManualClock(int64_t unix_seconds) : ns_(unix_seconds * 1'000'000'000) {}
  void SetUnix(int64_t s) { ns_ = s * 1'000'000'000; }
  void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
  int64_t Unix() const { return ns_ / 1'000'000'000; }
  Clock AsClock() const {
    return [this] { return TimePoint(std::chrono::nanoseconds(ns_.load())); };
  }

 private:
  std::atomic<int64_t> ns_;
};

}  // namespace norv::testing
