// The seen-block memory: the hashes of blocks this node has taken or relayed lately, so that a
// block coming back from several peers is handled once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/thread_annotations.h"

namespace norv::norvd {

inline constexpr auto kSeenBlockWindow = std::chrono::minutes(10);
inline constexpr auto kSeenBlockForget = std::chrono::minutes(30);
// The seen-block memory holds at most this many hashes; past it the oldest recording goes first.
inline constexpr size_t kMaxSeenBlocks = 65536;

// Thread-safety: every operation takes seenBlocksMu, a leaf held for the operation alone (never
// during a network request, never with another lock taken under it).
class SeenBlocks {
 public:
  explicit SeenBlocks(Clock clock) : clock_(std::move(clock)) {}

  // True when the hash was recorded less than 10 minutes ago (the time is not refreshed);
  // otherwise records it now, forgets entries older than 30 minutes and answers false. An empty
  // hash answers false and records nothing.
  // At most kMaxSeenBlocks hashes are held; past that the oldest recording is forgotten first.
  bool Remember(std::span<const uint8_t> hash) EXCLUDES(seenBlocksMu);
  // True when the hash was recorded less than 10 minutes ago; records nothing.
  bool Contains(std::span<const uint8_t> hash) EXCLUDES(seenBlocksMu);
  // Forgets a hash recorded by Remember, so that the next delivery of its block is taken.
  void Forget(std::span<const uint8_t> hash) EXCLUDES(seenBlocksMu);
  // How many hashes are held.
  size_t Count() EXCLUDES(seenBlocksMu);

 private:
  // True when the key was recorded less than kSeenBlockWindow before t.
  bool RecentLocked(const std::string& key, TimePoint t) REQUIRES(seenBlocksMu);
  // Forgets the entry recorded at the front of seen_order_, unless it was recorded afresh since.
  void ForgetOldest() REQUIRES(seenBlocksMu);

  const Clock clock_;
  Mutex seenBlocksMu;
  // Block hash as lower-case hex -> the time it was recorded.
  std::map<std::string, TimePoint> seenBlocks GUARDED_BY(seenBlocksMu);
  // Every recording in order, so that forgetting old entries never walks the whole map. A key
  // recorded afresh appears twice; only the entry matching the map's time counts.
  std::deque<std::pair<std::string, TimePoint>> seen_order_ GUARDED_BY(seenBlocksMu);
};

}  // namespace norv::norvd
