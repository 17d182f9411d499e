// Memory of signatures that verified: a transaction hash (which covers the public key and the
// signed fields) together with its signature. A transaction admitted to the pool, or carried by a
// peer block checked once, is not checked again when a block (or a branch) carries it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_set>

#include "base/thread_annotations.h"
#include "core/types.h"

namespace norv::chain {

// Thread-safe. Bounded: when full it forgets everything and starts again, which costs only
// repeated checks, never a wrong answer.
class SigCache {
 public:
  explicit SigCache(size_t capacity = 200000) : capacity_(capacity) {}

  struct Entry {
    core::Hash32 tx_hash;
    std::span<const uint8_t> sig;
  };

  bool Contains(const core::Hash32& tx_hash, std::span<const uint8_t> sig) const;
  void Add(const core::Hash32& tx_hash, std::span<const uint8_t> sig);
  // Adds each entry as Add does, under one lock.
  void Add(std::span<const Entry> entries);
  bool Empty() const;
  void Clear();

 private:
  using Key = std::array<uint8_t, 96>;
  struct KeyHash {
    size_t operator()(const Key& k) const {
      size_t h;
      std::memcpy(&h, k.data(), sizeof h);  // the transaction hash is already uniform
      return h;
    }
  };
  static Key MakeKey(const core::Hash32& tx_hash, std::span<const uint8_t> sig);

  const size_t capacity_;
  mutable Mutex mu_;
  std::unordered_set<Key, KeyHash> set_ GUARDED_BY(mu_);
};

}  // namespace norv::chain
