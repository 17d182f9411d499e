/*
 * Folds transaction hashes level by level into one root, and folds a single leaf with its siblings
 * into that same root. The root and the path are both built on NextLevel, so they pair entries
 * alike. RootFromMerklePath sees only the path and takes each side from the bits of the index, so
 * a change to the pairing must be made there too.
 */
#include "core/inclusion.h"

#include "crypto/sha256.h"

namespace norv::core {

Hash32 MerklePairHash(std::span<const uint8_t> left, std::span<const uint8_t> right) {
  crypto::Sha256Stream s;
  s.Update(left);
  s.Update(right);
  return s.Final();
}

namespace {

// Replaces a level by the one above it.
void NextLevel(std::vector<Hash32>& level) {
  const size_t n = (level.size() + 1) / 2;
  for (size_t i = 0; i < n; ++i) {
    const auto& left = level[2 * i];
    const auto& right = 2 * i + 1 < level.size() ? level[2 * i + 1] : left;
    // Safe in place: the write at i never passes the reads at 2i and 2i + 1.
    level[i] = MerklePairHash(left, right);
  }
  level.resize(n);
}

}  // namespace

Hash32 MerkleRootOfDigests(std::vector<Hash32> level) {
  if (level.empty()) return crypto::Sha256("");
  while (level.size() > 1) NextLevel(level);
  return level[0];
}

std::vector<Hash32> MerklePath(std::vector<Hash32> leaves, size_t index) {
  std::vector<Hash32> path;
  while (leaves.size() > 1) {
    const size_t sibling = index ^ 1;
    path.push_back(sibling < leaves.size() ? leaves[sibling] : leaves[index]);
    NextLevel(leaves);
    index /= 2;
  }
  return path;
}

std::optional<Hash32> RootFromMerklePath(const Hash32& leaf, uint64_t index,
                                         std::span<const Hash32> path) {
  // The size test comes first because shifting a 64-bit value by 64 or more is undefined.
  if (path.size() < 64 && (index >> path.size()) != 0) return std::nullopt;
  Hash32 node = leaf;
  for (const Hash32& sibling : path) {
    node = (index & 1) == 0 ? MerklePairHash(node, sibling) : MerklePairHash(sibling, node);
    index >>= 1;
  }
  return node;
}

bool HasLeadingZeroBits(std::span<const uint8_t> hash, uint32_t bits) {
  uint32_t count = 0;
  for (uint8_t b : hash) {
    if (count >= bits) return true;
    if (b == 0) {
      count += 8;
      continue;
    }
    // The builtin counts over 32 bits, 24 of them above the byte: 0x10 gives 27 - 24 = 3.
    count += static_cast<uint32_t>(__builtin_clz(b) - 24);
    return count >= bits;
  }
  return count >= bits;
}

}  // namespace norv::core
