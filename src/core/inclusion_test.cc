#include "core/inclusion.h"

#include <gtest/gtest.h>

#include <bit>

#include "base/hex.h"
#include "crypto/sha256.h"

namespace norv::core {
namespace {

std::vector<Hash32> Leaves(size_t n) {
  std::vector<Hash32> leaves;
  for (size_t i = 0; i < n; ++i)
    leaves.push_back(crypto::Sha256(Bytes{static_cast<uint8_t>(i + 1)}));
  return leaves;
}

TEST(MerklePathTest, EveryLeafOfEveryTreeShapeLeadsToTheRoot) {
  for (size_t n : {1, 2, 3, 4, 5, 7}) {
    const auto leaves = Leaves(n);
    const Hash32 root = MerkleRootOfDigests(leaves);
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << n << " leaves, index " << i);
      const auto path = MerklePath(leaves, i);
      EXPECT_EQ(path.size(), static_cast<size_t>(std::bit_width(n - 1)));
      EXPECT_EQ(RootFromMerklePath(leaves[i], i, path), root);

      // Another leaf, a changed sibling or the other side at any level leads elsewhere.
      if (n > 1) {
        EXPECT_NE(RootFromMerklePath(leaves[(i + 1) % n], i, path), root);
      }
      Hash32 node = leaves[i];  // the leaf's node at level j
      for (size_t j = 0; j < path.size(); ++j) {
        auto changed = path;
        changed[j][31] ^= 1;
        EXPECT_NE(RootFromMerklePath(leaves[i], i, changed), root) << "entry " << j;
        // A node paired with itself reads the same from both sides.
        if (path[j] != node) {
          EXPECT_NE(RootFromMerklePath(leaves[i], i ^ (uint64_t{1} << j), path), root)
              << "side " << j;
        }
        node = (i >> j & 1) == 0 ? MerklePairHash(node, path[j]) : MerklePairHash(path[j], node);
      }
      // An index with a bit above the path's height names no position.
      EXPECT_EQ(RootFromMerklePath(leaves[i], i + (uint64_t{1} << path.size()), path),
                std::nullopt);
    }
  }
}

TEST(MerklePathTest, OddLastEntryIsPairedWithItself) {
  // Three leaves A, B, C: the root is H(H(hA+hB)+H(hC+hC)), the value computed outside this code
  // base for leaves 1, 2, 3; C's path starts with its own digest.
  std::vector<Hash32> leaves = Leaves(3);
  const auto path = MerklePath(leaves, 2);
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[0], leaves[2]);
  EXPECT_EQ(path[1], MerklePairHash(leaves[0], leaves[1]));
  EXPECT_EQ(HexEncode(RootFromMerklePath(leaves[2], 2, path).value()),
            "9faa2a58b06fa09e3df6f260fcd26040b798fd90bfb33a759f85ef29e95ae648");
}

TEST(MerklePathTest, SingleLeafIsItsOwnRootWithAnEmptyPath) {
  const auto leaves = Leaves(1);
  EXPECT_TRUE(MerklePath(leaves, 0).empty());
  EXPECT_EQ(RootFromMerklePath(leaves[0], 0, {}), leaves[0]);
  EXPECT_EQ(RootFromMerklePath(leaves[0], 1, {}), std::nullopt);
}

}  // namespace
}  // namespace norv::core
