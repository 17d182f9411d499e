// Tests of the change journal as a part: which replaced blocks it keeps as a change cuts the main
// chain down, and the state it puts back.
#include "chain/journal.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "testing/chain/chain_fixture.h"

namespace norv::chain {
namespace {

using testing::TaggedBlock;

std::vector<uint8_t> Tags(std::span<const BlockPtr> blocks) {
  std::vector<uint8_t> out;
  for (const auto& b : blocks) out.push_back(b->Hash[0]);
  return out;
}

TEST(ChangeJournalTest, KeepsTheBlocksTheChangeBeganWithInHeightOrder) {
  ChangeJournal j;
  j.Begin(/*head_height=*/5, OrphanPool());
  EXPECT_EQ(j.low(), 5u);

  // Down to 3: blocks 5 and 4 (top first) were there at the start and are kept.
  j.NoteTruncation(3, {TaggedBlock(5, 0x55), TaggedBlock(4, 0x44)}, std::vector<StateUndo>(2));
  EXPECT_EQ(j.low(), 3u);
  EXPECT_EQ(Tags(j.replaced()), (std::vector<uint8_t>{0x44, 0x55}));

  // The change then added 4' and 5'; cutting to 2 drops those (they are its own) and keeps 3.
  j.NoteTruncation(2, {TaggedBlock(5, 0xa5), TaggedBlock(4, 0xa4), TaggedBlock(3, 0x33)},
                   std::vector<StateUndo>(3));
  EXPECT_EQ(j.low(), 2u);
  EXPECT_EQ(Tags(j.replaced()), (std::vector<uint8_t>{0x33, 0x44, 0x55}));
  EXPECT_EQ(j.replaced_undo().size(), 3u);
  EXPECT_EQ(j.height(), 5u);

  // A cut above low keeps nothing new.
  j.NoteTruncation(4, {TaggedBlock(5, 0xb5)}, std::vector<StateUndo>(1));
  EXPECT_EQ(j.low(), 2u);
  EXPECT_EQ(j.replaced().size(), 3u);
}

TEST(ChangeJournalTest, PutsEachAccountBackAsItWasAtTheStart) {
  State st;
  st.SetBalance("a", 10);
  ChangeJournal j;
  j.Begin(0, OrphanPool());
  j.RecordAccount(st, "a");
  st.SetBalance("a", 20);
  j.RecordAccount(st, "a");  // the second record of one account is ignored
  j.RecordAccount(st, "b");  // absent at the start
  st.SetBalance("a", 30);
  st.SetBalance("b", 5);
  j.RevertState(st);
  EXPECT_EQ(st.GetBalance("a"), 10u);
  EXPECT_EQ(st.GetBalance("b"), 0u);
  EXPECT_EQ(st.Find("b"), nullptr);
}

}  // namespace
}  // namespace norv::chain
