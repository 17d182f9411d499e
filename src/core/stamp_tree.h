// The Merkle tree of a stamp: one root over many files' SHA-256 digests, committed by one proof
// transaction, and the path that leads from one file's digest to that root. Leaves and inner nodes
// are hashed apart (a 0x00 byte before a leaf's digest, 0x01 before two children) and a node left
// without a partner at the end of a level is carried up unchanged, so no repeated or reordered
// entry can give two lists of digests the same root (the tree of Certificate Transparency's log).
// Unlike the block Merkle tree (inclusion.h), which pairs an odd entry with itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/types.h"

namespace norv::core {

// SHA-256 of 0x00 and the file's digest.
Hash32 StampLeafHash(const Hash32& digest);
// SHA-256 of 0x01, left and right.
Hash32 StampNodeHash(const Hash32& left, const Hash32& right);

// Every level of the tree over a list of digests, kept so that each file's path is read off
// without hashing again: 2n hashes for n files. Not thread-safe for writing; const reads are.
class StampTree {
 public:
  // REQUIRES: digests is not empty.
  explicit StampTree(std::span<const Hash32> digests);

  size_t size() const { return levels_.front().size(); }
  const Hash32& Root() const { return levels_.back().front(); }
  // The siblings of file `index` from the leaf up, one per level where its node has a partner.
  // REQUIRES: index < size().
  std::vector<Hash32> Path(size_t index) const;

 private:
  std::vector<std::vector<Hash32>> levels_;
};

// The root that a file's digest at `index` of `count` files leads to through `path`; nothing when
// index is not below count or the path's length is not the one such a tree gives.
std::optional<Hash32> StampRootFromPath(const Hash32& digest, uint64_t index, uint64_t count,
                                        std::span<const Hash32> path);

}  // namespace norv::core
