// What the server's connections may hold at once: the cap on open connections, the held-bytes
// budget over all of them, and one connection's account against that budget. Internal to the
// server.
#pragma once

#include <atomic>
#include <cstddef>

#include "http/message.h"

namespace norv::http {

// Answers and reservations of this size or less are never refused (but are counted).
inline constexpr size_t kAlwaysAllowedAnswer = 64 << 10;

// The bytes an answer holds until it is written: its body's allocation, which may be larger than
// the body. A body shared between answers counts its size.
size_t AnswerBytes(const Response& res);

// The connection cap and the held-bytes budget of one server (ServerOptions::max_connections and
// max_held_bytes; zero: no limit). Lock-free; any thread.
class ServerBudget {
 public:
  ServerBudget(size_t max_connections, size_t max_held_bytes)
      : max_connections_(max_connections), max_held_bytes_(max_held_bytes) {}

  ServerBudget(const ServerBudget&) = delete;
  ServerBudget& operator=(const ServerBudget&) = delete;

  // Counts an open connection; false (and nothing counted) when the cap is reached.
  bool AddConnection();
  void RemoveConnection() { connections_.fetch_sub(1); }

  // Takes `n` more bytes from the budget; false (and nothing taken) when they would pass it,
  // unless `force`.
  bool Hold(size_t n, bool force = false);
  void Release(size_t n) { held_bytes_.fetch_sub(n); }

  size_t connections() const { return connections_.load(); }
  size_t held_bytes() const { return held_bytes_.load(); }

 private:
  const size_t max_connections_;
  const size_t max_held_bytes_;
  std::atomic<size_t> connections_{0};
  std::atomic<size_t> held_bytes_{0};
};

// The bytes one connection holds against its server's budget: the request body received so far,
// what its handler reserves for the answer (Request::ReserveAnswer), then the answer until it is
// written. Used by one thread at a time (the connection's, or the worker running its handler
// while the connection waits); it gives nothing back by itself: call ReleaseAll.
class HeldBytes {
 public:
  explicit HeldBytes(ServerBudget& budget) : budget_(budget) {}

  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;

  // Raises what is held to `total`; false when the budget has no room (then nothing changes).
  // `force` takes the bytes regardless.
  bool HoldUpTo(size_t total, bool force = false);

  // Sets what is held to `total`: gives back what is held beyond it, or takes the rest from the
  // budget (false when there is no room, and nothing changes, unless `force`).
  bool HoldExactly(size_t total, bool force = false);

  // Request::ReserveAnswer: takes `bytes` more for the answer the handler is about to build. A
  // reservation no larger than an answer that is never refused is never refused either.
  bool Reserve(size_t bytes);

  void ReleaseAll() { HoldExactly(0); }

 private:
  ServerBudget& budget_;
  size_t held_ = 0;
};

}  // namespace norv::http
