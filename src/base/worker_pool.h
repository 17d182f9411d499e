// A fixed set of worker threads fed from a bounded queue: the way to run many small background
// jobs (relays to peers) without a thread per job.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace norv {

// Runs submitted tasks on exactly `threads` threads, started by the constructor. At most
// `max_queue` tasks wait for a thread; beyond that TrySubmit refuses, so a burst of work never
// grows the queue or the thread count without bound.
//
// Thread safety: TrySubmit may be called from any thread, including from a task. The destructor
// must not run on one of the pool's own threads: it drops the tasks that have not started
// (destroying them unrun) and waits for the running ones to finish.
class WorkerPool {
 public:
  WorkerPool(size_t threads, size_t max_queue);
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task. Returns false, without running or keeping it, when `max_queue` tasks are
  // already waiting.
  bool TrySubmit(std::function<void()> task);

  size_t threads() const { return threads_.size(); }

 private:
  void WorkLoop();

  const size_t max_queue_;
  Mutex mu_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace norv
