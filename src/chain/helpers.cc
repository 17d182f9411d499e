#include "chain/helpers.h"

#include <algorithm>
#include <thread>

#include "base/cores.h"
#include "base/worker_pool.h"

namespace norv::chain {

size_t HelperThreads() { return CoreCount() - 1; }

namespace {

WorkerPool& Pool() {
  // Never destroyed: its threads outlive main. Room for every helper of many runs at once.
  static WorkerPool* pool =
      new WorkerPool(std::max<size_t>(HelperThreads(), 1), 64 * (HelperThreads() + 1));
  return *pool;
}

}  // namespace

HelperRuns::HelperRuns(size_t count, std::function<void()> job)
    : job_(std::move(job)), done_(static_cast<std::ptrdiff_t>(std::min(count, HelperThreads()))) {
  for (size_t i = 0, n = std::min(count, HelperThreads()); i < n; ++i) {
    if (!Pool().TrySubmit([this] {
          job_();
          done_.count_down();
        })) {
      done_.count_down();  // the queue is full: the caller does that share itself
    }
  }
}

HelperRuns::~HelperRuns() { done_.wait(); }

}  // namespace norv::chain
