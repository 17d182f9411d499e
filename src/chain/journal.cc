// The change journal (see journal.h).
#include "chain/journal.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace norv::chain {

void ChangeJournal::Begin(uint64_t head_height, const OrphanPool& orphans) {
  *this = ChangeJournal();
  height_ = head_height;
  low_ = head_height;
  orphans_ = orphans;
}

void ChangeJournal::NoteTruncation(uint64_t h, std::vector<BlockPtr> top_first,
                                   std::vector<StateUndo> top_first_undo) {
  // Only the blocks the change began with (at or below low) are kept, so that a failed change can
  // put them back; those it added itself need no keeping.
  std::vector<BlockPtr> kept;
  std::vector<StateUndo> kept_undo;
  for (size_t i = 0; i < top_first.size(); ++i) {
    if (top_first[i]->Height > low_) continue;
    kept.push_back(std::move(top_first[i]));
    kept_undo.push_back(std::move(top_first_undo[i]));
  }
  if (h >= low_) return;
  std::reverse(kept.begin(), kept.end());
  std::reverse(kept_undo.begin(), kept_undo.end());
  std::move(replaced_.begin(), replaced_.end(), std::back_inserter(kept));
  std::move(replaced_undo_.begin(), replaced_undo_.end(), std::back_inserter(kept_undo));
  replaced_ = std::move(kept);
  replaced_undo_ = std::move(kept_undo);
  low_ = h;
}

void ChangeJournal::RecordAccount(const State& st, std::string_view addr) {
  auto [it, first] = state_touched_.emplace(addr);
  if (first) state_undo_.Record(st, *it);
}

}  // namespace norv::chain
