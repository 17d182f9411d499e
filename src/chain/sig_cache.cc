/*
 * Keeps a set of keys, each a transaction hash followed by its 64-byte signature, so a lookup
 * succeeds only when both match; one mutex guards lookups and changes alike.
 */
#include "chain/sig_cache.h"

#include <algorithm>

namespace norv::chain {

SigCache::Key SigCache::MakeKey(const core::Hash32& tx_hash, std::span<const uint8_t> sig) {
  Key k{};
  std::copy(tx_hash.begin(), tx_hash.end(), k.begin());
  std::copy_n(sig.begin(), std::min<size_t>(sig.size(), 64), k.begin() + 32);
  return k;
}

bool SigCache::Contains(const core::Hash32& tx_hash, std::span<const uint8_t> sig) const {
  if (sig.size() != 64) return false;
  Key k = MakeKey(tx_hash, sig);
  MutexLock lock(mu_);
  return set_.count(k) != 0;
}

void SigCache::Add(const core::Hash32& tx_hash, std::span<const uint8_t> sig) {
  if (sig.size() != 64) return;
  Key k = MakeKey(tx_hash, sig);
  MutexLock lock(mu_);
  // Clearing before the insert is what lets the new key survive; at capacity, adding a key that is
  // already held clears the set too.
  if (set_.size() >= capacity_) set_.clear();
  set_.insert(k);
}

void SigCache::Add(std::span<const Entry> entries) {
  MutexLock lock(mu_);
  for (const Entry& e : entries) {
    if (e.sig.size() != 64) continue;
    if (set_.size() >= capacity_) set_.clear();
    set_.insert(MakeKey(e.tx_hash, e.sig));
  }
}

bool SigCache::Empty() const {
  MutexLock lock(mu_);
  return set_.empty();
}

void SigCache::Clear() {
  MutexLock lock(mu_);
  set_.clear();
}

}  // namespace norv::chain
