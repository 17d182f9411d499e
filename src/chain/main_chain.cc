// The main chain's two changes, each keeping the indexes and the undo records in step with
// Blocks: a block appended on the head, and the blocks above a height dropped (kept in the journal
// of the change under way when they are among those it started from).
#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "chain/chain.h"

namespace norv::chain {

void Chain::AppendBlock(BlockPtr b, StateUndo undo, std::span<const PreparedTx> prepared) {
  IndexTxs(*b, true, prepared);
  cum_work_.push_back(cum_work_.back() + (Work(1) << b->TargetBits));
  main_by_hash_[ToHash32(b->Hash)] = b->Height;
  undo_.push_back(std::move(undo));
  Blocks.push_back(std::move(b));
}

void Chain::TruncateTo(uint64_t h) {
  // Blocks at or below journal_.low are the ones the change started from: keep them (top first)
  // so that a failed change can put them back.
  std::vector<BlockPtr> old_blocks;
  std::vector<StateUndo> old_undo;
  while (Blocks.size() > h + 1) {
    const auto& b = Blocks.back();
    IndexTxs(*b, false);
    main_by_hash_.erase(ToHash32(b->Hash));
    if (b->Height <= journal_.low) {
      old_blocks.push_back(b);
      old_undo.push_back(std::move(undo_.back()));
    }
    Blocks.pop_back();
    undo_.pop_back();
    cum_work_.pop_back();
  }
  if (h < journal_.low) {
    std::reverse(old_blocks.begin(), old_blocks.end());
    std::reverse(old_undo.begin(), old_undo.end());
    std::move(journal_.replaced.begin(), journal_.replaced.end(), std::back_inserter(old_blocks));
    std::move(journal_.replaced_undo.begin(), journal_.replaced_undo.end(),
              std::back_inserter(old_undo));
    journal_.replaced = std::move(old_blocks);
    journal_.replaced_undo = std::move(old_undo);
    journal_.low = h;
  }
}

}  // namespace norv::chain
