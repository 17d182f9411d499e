// A stop condition that long-running loops wait on instead of sleeping, so that an owner can end
// them at once and join their threads.
#pragma once

#include <chrono>
#include <condition_variable>

#include "base/thread_annotations.h"

namespace norv {

// Thread-safe; mu_ is a leaf.
class Stopper {
 public:
  // Sets the condition and wakes every waiter. Idempotent.
  void Stop() EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  bool stopped() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return stopped_;
  }
  // Waits for `d` or until Stop, whichever comes first; true when stopped.
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return cv_.wait_for(mu_, d, [this]() NO_THREAD_SAFETY_ANALYSIS { return stopped_; });
  }
  template <typename Clock, typename Duration>
  bool WaitUntil(std::chrono::time_point<Clock, Duration> t) const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return cv_.wait_until(mu_, t, [this]() NO_THREAD_SAFETY_ANALYSIS { return stopped_; });
  }

 private:
  mutable Mutex mu_;
  mutable std::condition_variable_any cv_;
  bool stopped_ GUARDED_BY(mu_) = false;
};

}  // namespace norv
