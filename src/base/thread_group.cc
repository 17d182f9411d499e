// The thread group.
#include "base/thread_group.h"

#include <utility>

namespace norv {

bool ThreadGroup::Spawn(std::function<void()> task) {
  std::vector<std::thread> ended;
  {
    MutexLock lock(mu_);
    if (closed_) return false;
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->ended) {
        ended.push_back(std::move(it->thread));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    Entry& e = threads_.emplace_back();
    // The entry stays where it is until its thread is joined: a list's elements never move.
    e.thread = std::thread([this, &e, task = std::move(task)]() mutable {
      task();
      task = nullptr;  // its captures go while the group still stands
      MutexLock done(mu_);
      e.ended = true;
    });
  }
  // Joined outside the lock: each has set `ended` and is returning.
  for (auto& t : ended) t.join();
  return true;
}

void ThreadGroup::JoinAll() {
  std::list<Entry> all;
  {
    MutexLock lock(mu_);
    closed_ = true;
    all.swap(threads_);
  }
  for (auto& e : all) e.thread.join();
}

size_t ThreadGroup::Size() {
  MutexLock lock(mu_);
  return threads_.size();
}

}  // namespace norv
