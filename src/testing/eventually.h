// Waiting in tests for what other threads bring about.
#pragma once

#include <chrono>
#include <thread>

namespace norv::testing {

// Polls `done` every 10 ms until it holds or 20 s have passed (so that a fault fails the test
// instead of hanging it); returns its last answer.
template <typename F>
bool Eventually(F done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace norv::testing
