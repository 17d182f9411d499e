// Failure scores and short bans of peers: every failure counts against a peer until its next
// success, and the 50th bans it for a minute.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/thread_annotations.h"

namespace norv::norvd {

inline constexpr int kBanFailures = 50;
inline constexpr auto kBanLength = std::chrono::seconds(60);
// Most failure counts kept for addresses outside the book (peers list addresses by the thousand,
// and each one that fails its check gets a count); past it the oldest count goes first. Counts of
// the book's peers are always kept.
inline constexpr size_t kMaxOutsideFailureCounts = 4096;

// Peers are named by their normalised base URL; every operation REQUIRES a non-empty one.
// Thread-safety: every operation takes peerScoreMu, which guards the counts and the bans together
// and is held for the operation alone. It is taken after the peer book's peersMu where both are
// held (Node) and never during a network request.
class PeerScores {
 public:
  explicit PeerScores(Clock clock) : clock_(std::move(clock)) {}

  // True while the peer is under a ban; a ban found over is forgotten with the peer's count.
  bool IsBanned(const std::string& peer) EXCLUDES(peerScoreMu);
  // Counts a failure; the 50th since the last success or ban bans the peer for 60 seconds and logs
  // "[p2p] banned peer %s for 1m0s". `in_book`: the peer is in the peer book, whose counts are
  // always kept; at most kMaxOutsideFailureCounts counts of other addresses are. A new ban forgets
  // every ban that has run out, so the scores stay bounded whatever peers list.
  void MarkFailure(const std::string& peer, bool in_book) EXCLUDES(peerScoreMu);
  // Forgets the failure count (a running ban stays).
  void MarkSuccess(const std::string& peer) EXCLUDES(peerScoreMu);
  // True when a failure has been counted since the peer's last success or ban.
  bool HasFailures(const std::string& peer) EXCLUDES(peerScoreMu);
  // How many failure counts and bans are held.
  std::pair<size_t, size_t> Sizes() EXCLUDES(peerScoreMu);

 private:
  const Clock clock_;
  Mutex peerScoreMu;
  std::map<std::string, int> peerFailures GUARDED_BY(peerScoreMu);
  std::map<std::string, TimePoint> peerBannedUntil GUARDED_BY(peerScoreMu);
  // Addresses outside the book in the order their counts began, so that the oldest count goes
  // first. An address counted afresh appears more than once; forgetting it early is harmless.
  std::deque<std::string> outside_counted_ GUARDED_BY(peerScoreMu);
};

}  // namespace norv::norvd
