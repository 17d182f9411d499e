/*
 * Passes text from a pusher to one session through a bounded queue guarded by mu_. Push fills the
 * queue and Take empties it; an overflow, Close or Abandon ends the stream for good. A due wake
 * function is moved out of wake_ under the lock and called after unlocking, so it can call back
 * into the stream without deadlock.
 */
#include "http/event_stream.h"

#include <utility>

namespace norv::http {

std::function<void()> EventStream::DueWake() {
  if (!wake_ || (queue_.empty() && !closed_)) return nullptr;
  return std::exchange(wake_, nullptr);
}

bool EventStream::Push(std::string_view text) {
  std::function<void()> wake;
  {
    MutexLock lock(mu_);
    if (closed_) return false;
    // A sum equal to the limit still fits: with max_queued_ 10 and 8 bytes queued, 2 more are
    // kept, but 3 end the stream and drop the 8 too.
    if (queue_.size() + text.size() > max_queued_) {
      overflowed_ = true;
      closed_ = true;
      queue_.clear();
    } else {
      queue_.append(text);
    }
    wake = DueWake();
  }
  if (wake) wake();
  // Reads the state afresh, since the wake function or another thread may have ended the stream
  // once the first lock was released.
  MutexLock lock(mu_);
  return !closed_;
}

void EventStream::Close() {
  std::function<void()> wake;
  {
    MutexLock lock(mu_);
    closed_ = true;
    wake = DueWake();
  }
  if (wake) wake();
}

void EventStream::Abandon() {
  std::function<void()> wake;
  {
    MutexLock lock(mu_);
    closed_ = true;
    queue_.clear();
    wake = std::exchange(wake_, nullptr);
  }
  if (wake) wake();
}

bool EventStream::Ended() const {
  MutexLock lock(mu_);
  return closed_ && queue_.empty();
}

bool EventStream::Overflowed() const {
  MutexLock lock(mu_);
  return overflowed_;
}

EventStream::Taken EventStream::Take() {
  MutexLock lock(mu_);
  Taken t;
  t.text = std::move(queue_);
  // A moved-from string holds an unspecified value, so it is emptied explicitly.
  queue_.clear();
  t.done = closed_;
  return t;
}

void EventStream::OnReady(std::function<void()> wake) {
  {
    MutexLock lock(mu_);
    wake_ = std::move(wake);
    wake = DueWake();
  }
  if (wake) wake();
}

}  // namespace norv::http
