// A change to the main chain as one step: the journal of what it replaced, its commit (the files
// written) and its rollback, and the state brought to the change's branch in place.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chain/chain.h"

namespace norv::chain {

void Chain::BeginChange() {
  journal_ = Journal();
  journal_.height = Head().Height;
  journal_.low = journal_.height;
  journal_.orphans = Orphans;
  journal_.orphan_arrival = orphan_arrival_;
}

Status Chain::CommitChange(Status s, std::vector<BlockPtr>* replaced) {
  if (s.ok()) {
    std::optional<StateWriter::Change> state_change;
    s = WriteChange(&state_change);
    if (s.ok()) {
      if (state_change) PostStateFile(std::move(*state_change));
      if (!journal_.replaced.empty()) {
        reorg_depths_.Observe(static_cast<double>(journal_.replaced.size()));
      }
      if (replaced != nullptr) *replaced = std::move(journal_.replaced);
    } else {
      s = Error(s.error().message(), &kStoreFailed);
    }
  }
  if (!s.ok()) RollBackChange();
  journal_ = Journal();
  return s;
}

void Chain::RollBackChange() {
  TruncateTo(journal_.low);
  for (size_t i = 0; i < journal_.replaced.size(); ++i) {
    AppendBlock(journal_.replaced[i], std::move(journal_.replaced_undo[i]));
  }
  journal_.state_undo.Revert(state_);
  Orphans = std::move(journal_.orphans);
  orphan_arrival_ = std::move(journal_.orphan_arrival);
}

void Chain::JournalAccount(std::string_view addr) {
  auto [it, first] = journal_.state_touched.emplace(addr);
  if (first) journal_.state_undo.Record(state_, *it);
}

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

}  // namespace norv::chain
