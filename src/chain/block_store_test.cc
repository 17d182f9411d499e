// Tests of the data directory's part on its own: a change's files, the file written ahead of it,
// and a switch that fails half-way leaving the old chain loadable.
#include "chain/block_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/file.h"
#include "testing/chain/chain_fixture.h"
#include "testing/temp_dir.h"

namespace norv::chain {
namespace {

using testing::TaggedBlock;

std::vector<uint8_t> Loaded(const BlockStore& store) {
  std::vector<uint8_t> out;
  auto blocks = store.LoadAll();
  EXPECT_TRUE(blocks.ok()) << blocks.error().message();
  if (blocks.ok()) {
    for (const auto& b : *blocks) out.push_back(b->Hash[0]);
  }
  return out;
}

TEST(BlockStoreTest, ASwitchIsWholeOrNotAtAll) {
  testing::TempDir dir;
  BlockStore store(dir.str());
  const std::vector<BlockPtr> old_chain = {TaggedBlock(0, 0xa0), TaggedBlock(1, 0xa1),
                                           TaggedBlock(2, 0xa2)};
  for (const auto& b : old_chain) ASSERT_TRUE(store.Save(*b).ok());
  const std::vector<BlockPtr> branch = {TaggedBlock(1, 0xb1)};
  const BlockStore::Change change{.low = 0,
                                  .old_height = 2,
                                  .replaced = std::span(old_chain).subspan(1),
                                  .added = branch,
                                  .early = {}};

  // A failure at every step of the switch leaves the old chain, whole, and no temporary file.
  for (const char* failing : {"write", "remove", "rename", "sync"}) {
    store.SetFault([failing](std::string_view op, const std::string& path) -> Status {
      return op == failing ? Error(std::string(op) + " " + path + ": disk gone") : Ok();
    });
    EXPECT_FALSE(store.WriteChange(change).ok()) << failing;
    EXPECT_EQ(Loaded(store), (std::vector<uint8_t>{0xa0, 0xa1, 0xa2})) << failing;
    EXPECT_EQ(ListDir(blocksDir(dir.str())).value().size(), 3u) << failing;
  }
  store.SetFault(nullptr);

  // A file written ahead is taken as it is (renamed, not written again).
  EarlyBlockFile early = store.WriteEarly(*branch[0]);
  ASSERT_NE(early.For(*branch[0]), nullptr);
  const std::string early_path = *early.For(*branch[0]);
  EarlyBlockFile* files[] = {&early};
  BlockStore::Change with_early = change;
  with_early.early = files;
  ASSERT_TRUE(store.WriteChange(with_early).ok());
  EXPECT_EQ(early.For(*branch[0]), nullptr);
  EXPECT_FALSE(PathExists(early_path));
  EXPECT_EQ(Loaded(store), (std::vector<uint8_t>{0xa0, 0xb1}));

  // One not taken is removed when it goes.
  std::string left;
  const BlockPtr next = TaggedBlock(2, 0xb2);
  {
    EarlyBlockFile unused = store.WriteEarly(*next);
    ASSERT_NE(unused.For(*next), nullptr);
    left = *unused.For(*next);
    EXPECT_TRUE(PathExists(left));
  }
  EXPECT_FALSE(PathExists(left));
}

}  // namespace
}  // namespace norv::chain
