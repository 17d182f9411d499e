// The connection cap, the held-bytes budget and a connection's account against it.
#include "http/budget.h"

namespace norv::http {

size_t AnswerBytes(const Response& res) {
  return res.shared_body ? res.shared_body->size() : res.body.capacity();
}

bool ServerBudget::AddConnection() {
  size_t n = connections_.load();
  do {
    if (max_connections_ != 0 && n >= max_connections_) return false;
  } while (!connections_.compare_exchange_weak(n, n + 1));
  return true;
}

bool ServerBudget::Hold(size_t n, bool force) {
  size_t held = held_bytes_.load();
  do {
    // Testing `n` against the cap first keeps `max_held_bytes_ - n` from wrapping below zero. With
    // a cap of 100 and 70 held, 30 more fits (70 > 70 is false) and 31 is refused. A failed
    // exchange reloads `held`, so the test runs again on the fresh value.
    if (!force && max_held_bytes_ != 0 && (n > max_held_bytes_ || held > max_held_bytes_ - n)) {
      return false;
    }
  } while (!held_bytes_.compare_exchange_weak(held, held + n));
  return true;
}

bool HeldBytes::HoldUpTo(size_t total, bool force) {
  if (total <= held_) return true;
  if (!budget_.Hold(total - held_, force)) return false;
  held_ = total;
  return true;
}

bool HeldBytes::HoldExactly(size_t total, bool force) {
  if (total > held_) return HoldUpTo(total, force);
  budget_.Release(held_ - total);
  held_ = total;
  return true;
}

bool HeldBytes::Reserve(size_t bytes) {
  // Adds to what is already held, where HoldUpTo takes a new total.
  if (!budget_.Hold(bytes, bytes <= kAlwaysAllowedAnswer)) return false;
  held_ += bytes;
  return true;
}

}  // namespace norv::http
