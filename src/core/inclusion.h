// What shows that a transaction is in a block and that the block carries its work: the Merkle tree
// over transaction hashes (root, the path of one leaf, the root a path leads to) and the
// leading-zero-bit test of a block hash. Pure functions, shared by the chain's rules and by the
// wallet's offline checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/types.h"

namespace norv::core {

// SHA-256 of left followed by right: one inner node of the tree.
Hash32 MerklePairHash(std::span<const uint8_t> left, std::span<const uint8_t> right);

// The root over leaf digests: pairs from the start of each level, an odd last entry paired with
// itself; no leaves give the SHA-256 of empty input.
Hash32 MerkleRootOfDigests(std::vector<Hash32> level);

// The siblings of leaf `index` from the leaf level up, one per level above it: the entry the leaf's
// node is paired with (itself, for an odd last entry). Empty for a single leaf.
// REQUIRES: index < leaves.size().
std::vector<Hash32> MerklePath(std::vector<Hash32> leaves, size_t index);

// The root that leaf digest `leaf` at position `index` leads to through `path`: at level i the node
// is the left one of its pair when bit i of index is 0. Nothing when index has a bit set at or
// above path.size(), so a path names one position only.
std::optional<Hash32> RootFromMerklePath(const Hash32& leaf, uint64_t index,
                                         std::span<const Hash32> path);

// True when the hash has at least `bits` leading zero bits, counted from the most significant bit
// of its first byte; only the bytes needed are looked at.
bool HasLeadingZeroBits(std::span<const uint8_t> hash, uint32_t bits);

}  // namespace norv::core
