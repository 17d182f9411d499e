#include "norvd/seen_blocks.h"

#include "base/hex.h"

namespace norv::norvd {

bool SeenBlocks::RecentLocked(const std::string& key, TimePoint t) {
  auto it = seenBlocks.find(key);
  return it != seenBlocks.end() && t - it->second < kSeenBlockWindow;
}

bool SeenBlocks::Remember(std::span<const uint8_t> hash) {
  if (hash.empty()) return false;
  std::string key = HexEncode(hash);
  TimePoint t = clock_();
  MutexLock lock(seenBlocksMu);
  if (RecentLocked(key, t)) return true;
  seenBlocks[key] = t;
  seen_order_.emplace_back(std::move(key), t);
  // Recordings are in time order, so the old ones are at the front: each is looked at once.
  while (!seen_order_.empty() && t - seen_order_.front().second > kSeenBlockForget) {
    ForgetOldest();
  }
  while (seenBlocks.size() > kMaxSeenBlocks || seen_order_.size() > 2 * kMaxSeenBlocks) {
    ForgetOldest();
  }
  return false;
}

bool SeenBlocks::Contains(std::span<const uint8_t> hash) {
  if (hash.empty()) return false;
  const std::string key = HexEncode(hash);
  const TimePoint t = clock_();
  MutexLock lock(seenBlocksMu);
  return RecentLocked(key, t);
}

void SeenBlocks::ForgetOldest() {
  auto& [key, recorded] = seen_order_.front();
  auto it = seenBlocks.find(key);
  if (it != seenBlocks.end() && it->second == recorded) seenBlocks.erase(it);
  seen_order_.pop_front();
}

void SeenBlocks::Forget(std::span<const uint8_t> hash) {
  std::string key = HexEncode(hash);
  MutexLock lock(seenBlocksMu);
  seenBlocks.erase(key);  // its entry in seen_order_ no longer matches and is skipped
}

size_t SeenBlocks::Count() {
  MutexLock lock(seenBlocksMu);
  return seenBlocks.size();
}

}  // namespace norv::norvd
