// Threads started over time and all joined by their owner: for tasks that come and go (one per
// peer, say) where a thread per task is the design and a detached thread would outlive its owner.
#pragma once

#include <functional>
#include <list>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace norv {

// Thread-safe; mu_ is a leaf. A thread that has ended is joined by the next Spawn (so the group
// holds only the threads running, and those just ended), the rest by JoinAll.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { JoinAll(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts `task` on a thread of the group; false (nothing started) once JoinAll has begun.
  bool Spawn(std::function<void()> task) EXCLUDES(mu_);
  // Refuses further Spawns and waits for every thread of the group. The tasks must end by
  // themselves (their owner tells them to first). Must not run on one of the group's threads.
  void JoinAll() EXCLUDES(mu_);
  // Threads running (or ended and not yet joined).
  size_t Size() EXCLUDES(mu_);

 private:
  struct Entry {
    std::thread thread;
    bool ended = false;
  };
  Mutex mu_;
  std::list<Entry> threads_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace norv
