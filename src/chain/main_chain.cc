// The main chain's changes. Its two steps keep the indexes and the undo records in step with
// Blocks (a block appended on the head; the blocks above a height dropped, kept in the journal
// when the change began with them); a change is made of them in memory between BeginChange and
// CommitChange, which writes its files or takes the whole change back.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chain/chain.h"

namespace norv::chain {

void Chain::AppendBlock(BlockPtr b, StateUndo undo, std::span<const PreparedTx> prepared) {
  index_.Append(*b, prepared);
  undo.Seal();
  undo_.push_back(std::move(undo));
  Blocks.push_back(std::move(b));
}

void Chain::TruncateTo(uint64_t h) {
  std::vector<BlockPtr> taken;
  std::vector<StateUndo> taken_undo;
  while (Blocks.size() > h + 1) {
    index_.PopBack(*Blocks.back());
    taken.push_back(std::move(Blocks.back()));
    taken_undo.push_back(std::move(undo_.back()));
    Blocks.pop_back();
    undo_.pop_back();
  }
  journal_.NoteTruncation(h, std::move(taken), std::move(taken_undo));
}

void Chain::BeginChange() { journal_.Begin(Head().Height, orphans_); }

Status Chain::CommitChange(Status s, std::vector<BlockPtr>* replaced) {
  if (s.ok()) {
    const uint64_t low = journal_.low();
    s = store_.WriteChange({.low = low,
                            .old_height = journal_.height(),
                            .replaced = journal_.replaced(),
                            .added = std::span(Blocks).subspan(low + 1),
                            .early = journal_.early_files()});
    if (s.ok()) {
      if (low != journal_.height() || Blocks.size() != low + 1) store_.PostState(StateChange());
      if (!journal_.replaced().empty()) {
        reorg_depths_.Observe(static_cast<double>(journal_.replaced().size()));
      }
      if (replaced != nullptr) *replaced = journal_.TakeReplaced();
    } else {
      s = Error(s.error().message(), &kStoreFailed);
    }
  }
  if (!s.ok()) RollBackChange();
  journal_.Close();
  return s;
}

void Chain::RollBackChange() {
  TruncateTo(journal_.low());
  std::vector<BlockPtr> replaced = journal_.TakeReplaced();
  std::vector<StateUndo> replaced_undo = journal_.TakeReplacedUndo();
  for (size_t i = 0; i < replaced.size(); ++i) {
    AppendBlock(std::move(replaced[i]), std::move(replaced_undo[i]));
  }
  journal_.RevertState(state_);
  orphans_ = journal_.TakeOrphans();
}

void Chain::JournalAccount(std::string_view addr) { journal_.RecordAccount(state_, addr); }

void Chain::ApplyBranchState(uint64_t fork_h, const std::vector<StateUndo>& undo,
                             const State& after) {
  std::vector<std::string_view> addrs;
  for (size_t i = Blocks.size() - 1; i > fork_h; --i) {
    addrs.clear();
    undo_[i].AppendAddresses(&addrs);
    for (std::string_view a : addrs) JournalAccount(a);
    undo_[i].Revert(state_);
  }
  for (const auto& u : undo) {
    addrs.clear();
    u.AppendAddresses(&addrs);
    for (std::string_view a : addrs) JournalAccount(a);
    u.CopyTouched(after, state_);
  }
}

StateWriter::Change Chain::StateChange() const {
  // The accounts of the blocks the change took off and of the ones it added, as they now stand.
  // Keys the file would escape cannot be merged into its text: then the whole state goes (no
  // valid block names such an account).
  std::vector<std::string_view> touched;
  for (const auto& u : journal_.replaced_undo()) u.AppendAddresses(&touched);
  for (size_t h = journal_.low() + 1; h < undo_.size(); ++h) undo_[h].AppendAddresses(&touched);
  StateWriter::Change change;
  if (StateFileText::PlainKeys(touched)) {
    change.touched.assign(touched.begin(), touched.end());
    change.accounts = state_.Slice(change.touched);
  } else {
    change.accounts = state_.Clone();
    change.whole = true;
  }
  return change;
}

}  // namespace norv::chain
