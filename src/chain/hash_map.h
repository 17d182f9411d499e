// Maps and sets keyed by 32-byte hashes (block and transaction hashes, proof digests). The hashes
// are SHA-256 outputs, so their first bytes already spread evenly.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "core/types.h"

namespace norv::chain {

struct HashKey {
  size_t operator()(const core::Hash32& h) const {
    size_t v;
    std::memcpy(&v, h.data(), sizeof v);
    return v;
  }
};

template <typename V>
using HashMap = std::unordered_map<core::Hash32, V, HashKey>;
using HashSet = std::unordered_set<core::Hash32, HashKey>;

// A hash held as bytes, as a key: its first 32 bytes, zeros for those missing. Callers pass hashes
// of 32 bytes (those of main-chain blocks, of orphans and of transactions).
inline core::Hash32 ToHash32(std::span<const uint8_t> hash) {
  core::Hash32 h{};
  std::copy_n(hash.begin(), std::min(hash.size(), h.size()), h.begin());
  return h;
}

}  // namespace norv::chain
