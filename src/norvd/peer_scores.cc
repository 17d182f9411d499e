/*
 * Keeps a peer either counted, banned or both, in two maps under one mutex. MarkFailure raises the
 * count and at the limit trades it for a ban's end time, which IsBanned compares with the clock.
 * No timer ends a ban: it goes when IsBanned next looks at it or when a new ban sweeps the map.
 */
#include "norvd/peer_scores.h"

#include "base/duration.h"
#include "base/log.h"

namespace norv::norvd {

bool PeerScores::IsBanned(const std::string& peer) {
  MutexLock lock(peerScoreMu);
  auto it = peerBannedUntil.find(peer);
  if (it == peerBannedUntil.end()) return false;
  if (clock_() > it->second) {
    peerBannedUntil.erase(it);
    peerFailures.erase(peer);
    return false;
  }
  return true;
}

void PeerScores::MarkFailure(const std::string& peer, bool in_book) {
  MutexLock lock(peerScoreMu);
  auto [it, counted_now] = peerFailures.try_emplace(peer, 0);
  if (++it->second >= kBanFailures) {
    peerFailures.erase(it);
    const TimePoint now = clock_();
    for (auto ban = peerBannedUntil.begin(); ban != peerBannedUntil.end();) {
      if (now <= ban->second) {
        ++ban;
        continue;
      }
      peerFailures.erase(ban->first);  // as IsBanned does when it finds a ban over
      ban = peerBannedUntil.erase(ban);
    }
    // Overwrites a ban still running, so 50 more failures during one move its end to 60 seconds
    // from now.
    peerBannedUntil[peer] = now + kBanLength;
    log::Logf("[p2p] banned peer {} for {}", peer, FormatDuration(kBanLength));
    return;
  }
  // Only the failure that begins a count queues the address, so later failures add no entries.
  if (counted_now && !in_book) {
    outside_counted_.push_back(peer);
    if (outside_counted_.size() > kMaxOutsideFailureCounts) {
      peerFailures.erase(outside_counted_.front());
      outside_counted_.pop_front();
    }
  }
}

void PeerScores::MarkSuccess(const std::string& peer) {
  MutexLock lock(peerScoreMu);
  peerFailures.erase(peer);
}

bool PeerScores::HasFailures(const std::string& peer) {
  MutexLock lock(peerScoreMu);
  return peerFailures.count(peer) != 0;
}

std::pair<size_t, size_t> PeerScores::Sizes() {
  MutexLock lock(peerScoreMu);
  return {peerFailures.size(), peerBannedUntil.size()};
}

}  // namespace norv::norvd
