// Threads that help a caller check signatures on every core: one fewer than the cores, started on
// first use and kept for the life of the process. A block's checks last a few milliseconds, and
// starting a thread per core for each block cost more than the checks gained on a machine with
// many cores (thread starts and the stack unmappings that make every core drop its TLB).
#pragma once

#include <cstddef>
#include <functional>
#include <latch>

namespace norv::chain {

// How many helper threads there are (the cores less one; 0 on one core).
size_t HelperThreads();

// Runs `job` on up to `count` helper threads at once (beside whatever the caller does). The
// helpers are shared: a run may start after others' runs, so a job must not wait for anything
// but its own work, and must return at once when there is none left.
class HelperRuns {
 public:
  HelperRuns(size_t count, std::function<void()> job);
  // Waits for every run to return.
  ~HelperRuns();
  HelperRuns(const HelperRuns&) = delete;
  HelperRuns& operator=(const HelperRuns&) = delete;

 private:
  std::function<void()> job_;
  std::latch done_;
};

}  // namespace norv::chain
