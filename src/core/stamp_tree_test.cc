#include "core/stamp_tree.h"

#include <gtest/gtest.h>

#include "base/hex.h"
#include "core/inclusion.h"
#include "crypto/sha256.h"

namespace norv::core {
namespace {

std::vector<Hash32> Digests(size_t n) {
  std::vector<Hash32> digests;
  for (size_t i = 0; i < n; ++i) {
    digests.push_back(crypto::Sha256(Bytes{static_cast<uint8_t>(i + 1)}));
  }
  return digests;
}

// The tree as Certificate Transparency defines it, recursively: the first part the largest power
// of two below n. Written apart from StampTree, which builds level by level.
Hash32 ReferenceRoot(std::span<const Hash32> d) {
  if (d.size() == 1) return StampLeafHash(d[0]);
  size_t k = 1;
  while (k * 2 < d.size()) k *= 2;
  return StampNodeHash(ReferenceRoot(d.subspan(0, k)), ReferenceRoot(d.subspan(k)));
}

TEST(StampTreeTest, EveryFileOfEveryTreeShapeLeadsToTheRoot) {
  for (size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 33}) {
    const auto digests = Digests(n);
    const StampTree tree(digests);
    EXPECT_EQ(tree.Root(), ReferenceRoot(digests)) << n;
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << n << " files, index " << i);
      const auto path = tree.Path(i);
      EXPECT_EQ(StampRootFromPath(digests[i], i, n, path), tree.Root());
      // Another file, a changed step, another position, a step more or less: elsewhere. (The count
      // only gives the path's shape: a count with the same shape leads to the same root.)
      if (n > 1) {
        EXPECT_NE(StampRootFromPath(digests[(i + 1) % n], i, n, path), tree.Root());
        EXPECT_NE(StampRootFromPath(digests[i], (i + 1) % n, n, path), tree.Root());
      }
      for (size_t j = 0; j < path.size(); ++j) {
        auto changed = path;
        changed[j][0] ^= 0x80;
        EXPECT_NE(StampRootFromPath(digests[i], i, n, changed), tree.Root()) << "step " << j;
      }
      EXPECT_EQ(StampRootFromPath(digests[i], n, n, path), std::nullopt);
      auto longer = path;
      longer.push_back(tree.Root());
      EXPECT_EQ(StampRootFromPath(digests[i], i, n, longer), std::nullopt);
      if (!path.empty()) {
        EXPECT_EQ(StampRootFromPath(digests[i], i, n, std::span(path).first(path.size() - 1)),
                  std::nullopt);
      }
    }
  }
}

TEST(StampTreeTest, OddLastNodeIsCarriedUpUnchanged) {
  // Three files A, B, C: the root is H(1, H(1, lA, lB), lC) with lX = H(0, X), the value computed
  // outside this code base; C's path is the one node beside it.
  const auto digests = Digests(3);
  const StampTree tree(digests);
  EXPECT_EQ(HexEncode(tree.Root()),
            "15681b71a5a1895616f06c60725050e8d9cd13a6ebbbd6ff8ca1a936bb504350");
  EXPECT_EQ(tree.Path(2), std::vector<Hash32>{
                              StampNodeHash(StampLeafHash(digests[0]), StampLeafHash(digests[1]))});
}

TEST(StampTreeTest, OneFileIsItsLeafWithAnEmptyPath) {
  const auto digests = Digests(1);
  const StampTree tree(digests);
  EXPECT_EQ(HexEncode(tree.Root()),
            "9d1843c1a24a654a39ff3448714bc9fe69da0170fa390b1ac67047377ba72f0e");
  EXPECT_NE(tree.Root(), digests[0]);  // a stamp of one file is not a proof of its bare digest
  EXPECT_TRUE(tree.Path(0).empty());
  EXPECT_EQ(StampRootFromPath(digests[0], 0, 1, {}), tree.Root());
}

TEST(StampTreeTest, RepeatedFileGetsAPathOfItsOwnAndChangesTheRoot) {
  // The same content twice: two positions, each with its own path to the one root.
  auto digests = Digests(3);
  digests[1] = digests[0];
  const StampTree tree(digests);
  EXPECT_EQ(tree.Path(0).size(), 2u);
  EXPECT_EQ(StampRootFromPath(digests[0], 0, 3, tree.Path(0)), tree.Root());
  EXPECT_EQ(StampRootFromPath(digests[1], 1, 3, tree.Path(1)), tree.Root());

  // The block rule pairs an odd entry with itself, so [A, B, C] and [A, B, C, C] share a root
  // there; here a repeated entry always gives another root.
  const auto three = Digests(3);
  auto four = three;
  four.push_back(three[2]);
  EXPECT_EQ(MerkleRootOfDigests(three), MerkleRootOfDigests(four));
  EXPECT_NE(StampTree(three).Root(), StampTree(four).Root());
  const auto two = std::vector<Hash32>{three[0], three[0]};
  EXPECT_NE(StampTree(two).Root(), StampTree(std::span(two).first(1)).Root());
  // An inner node is never taken for a leaf: the tree of two files is not a file of its own.
  const Hash32 inner = StampTree(std::span(three).first(2)).Root();
  EXPECT_NE(StampTree(std::vector<Hash32>{inner}).Root(), inner);
}

}  // namespace
}  // namespace norv::core
