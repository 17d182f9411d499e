// A server-sent event stream (text/event-stream) to one client: the application pushes text, the
// connection's session writes it as it comes, until either side ends it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/thread_annotations.h"

namespace norv::http {

// Thread safety: every method may be called from any thread. The wake function is called with no
// lock held, on the thread that pushed or ended the stream.
class EventStream {
 public:
  // Text queued beyond `max_queued` bytes (a client reading more slowly than events come) ends the
  // stream: the client is dropped, and an EventSource reconnects.
  explicit EventStream(size_t max_queued) : max_queued_(max_queued) {}
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Queues text for the client. False when the stream has ended (closed, dropped for a full queue,
  // or abandoned by the connection): nothing more will be sent, and the pusher may forget it.
  bool Push(std::string_view text) EXCLUDES(mu_);
  // Ends the stream once what is queued is written.
  void Close() EXCLUDES(mu_);
  // True once the stream has ended and nothing is left to write.
  bool Ended() const EXCLUDES(mu_);
  // True when the queue overflowed (the client was too slow).
  bool Overflowed() const EXCLUDES(mu_);

  // ---- The session's side

  struct Taken {
    std::string text;   // what to write next; empty when nothing is queued
    bool done = false;  // the stream has ended and `text` is its last part
  };
  // Takes everything queued.
  Taken Take() EXCLUDES(mu_);
  // Calls `wake` once, as soon as text is queued or the stream ends (at once when that is so
  // already). One wake at a time: a later call replaces an earlier one not yet called.
  void OnReady(std::function<void()> wake) EXCLUDES(mu_);
  // The connection is gone (or a write failed): the stream ends and drops what is queued.
  void Abandon() EXCLUDES(mu_);

 private:
  // Takes the wake function when it is due; the caller calls it after releasing mu_.
  std::function<void()> DueWake() REQUIRES(mu_);

  const size_t max_queued_;
  mutable Mutex mu_;
  std::string queue_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  bool overflowed_ GUARDED_BY(mu_) = false;
  std::function<void()> wake_ GUARDED_BY(mu_);
};

}  // namespace norv::http
