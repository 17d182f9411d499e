// A gate that threads of a test wait on until the test opens it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace norv::testing {

// Thread-safe.
class Gate {
 public:
  // Blocks until Open.
  void Wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  // Blocks until n calls of Wait have begun (they may have returned since).
  void WaitForWaiters(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

}  // namespace norv::testing
