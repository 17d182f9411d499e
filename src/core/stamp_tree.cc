/*
 * Builds a Merkle tree level by level and replays one leaf's way to the root. The constructor puts
 * the hashed leaves first in levels_ and the root last, and Path looks siblings up there.
 * StampRootFromPath has no tree: it derives the level widths from the count, so its rule for a
 * missing sibling must match the constructor's.
 */
#include "core/stamp_tree.h"

#include <cassert>

#include "crypto/sha256.h"

namespace norv::core {

Hash32 StampLeafHash(const Hash32& digest) {
  static constexpr uint8_t kLeaf[1] = {0x00};
  crypto::Sha256Stream s;
  s.Update(kLeaf);
  s.Update(digest);
  return s.Final();
}

Hash32 StampNodeHash(const Hash32& left, const Hash32& right) {
  static constexpr uint8_t kNode[1] = {0x01};
  crypto::Sha256Stream s;
  s.Update(kNode);
  s.Update(left);
  s.Update(right);
  return s.Final();
}

StampTree::StampTree(std::span<const Hash32> digests) {
  assert(!digests.empty());
  std::vector<Hash32>& leaves = levels_.emplace_back();
  leaves.reserve(digests.size());
  for (const Hash32& d : digests) leaves.push_back(StampLeafHash(d));
  while (levels_.back().size() > 1) {
    const std::vector<Hash32>& below = levels_.back();
    std::vector<Hash32> level;
    level.reserve((below.size() + 1) / 2);
    for (size_t i = 0; i + 1 < below.size(); i += 2) {
      level.push_back(StampNodeHash(below[i], below[i + 1]));
    }
    if (below.size() % 2 == 1) level.push_back(below.back());  // carried up as it is
    // Growing levels_ can leave `below` dangling, so this comes after its last use.
    levels_.push_back(std::move(level));
  }
}

std::vector<Hash32> StampTree::Path(size_t index) const {
  std::vector<Hash32> path;
  for (size_t l = 0; l + 1 < levels_.size(); ++l) {
    const size_t sibling = index ^ 1;
    if (sibling < levels_[l].size()) path.push_back(levels_[l][sibling]);
    index /= 2;
  }
  return path;
}

std::optional<Hash32> StampRootFromPath(const Hash32& digest, uint64_t index, uint64_t count,
                                        std::span<const Hash32> path) {
  if (index >= count) return std::nullopt;
  Hash32 node = StampLeafHash(digest);
  size_t used = 0;
  // Walks the levels as the tree has them: `width` nodes at this level, the file's at `index`.
  for (uint64_t width = count; width > 1; width = (width + 1) / 2, index /= 2) {
    const uint64_t sibling = index ^ 1;
    // With 5 files and index 4 the widths run 5, 3, 2: siblings 5 and 3 don't exist, so the one
    // path entry is used at width 2, on the left.
    if (sibling >= width) continue;  // the last node of an odd level, carried up
    if (used == path.size()) return std::nullopt;
    const Hash32& other = path[used++];
    node = (index & 1) == 0 ? StampNodeHash(node, other) : StampNodeHash(other, node);
  }
  // Without this, a path with extra entries would pass as well as the exact one.
  if (used != path.size()) return std::nullopt;
  return node;
}

}  // namespace norv::core
