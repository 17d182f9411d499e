// The journal of a change to the main chain: what the change replaced, so that a change whose
// files cannot be written is taken back whole (the main chain, its undo records and indexes, the
// state and the orphan pool as they were when it began).
//
// Invariants while a change is open: the main-chain blocks up to low() are the ones it began
// with; replaced() holds, in height order, the blocks it began with above low() (with their undo
// records), up to the height it began at; the state undo holds the value at the start of every
// account changed since, each once; the orphan pool is the one at the start.
// Not thread-safe: the chain holds it under its lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "chain/block_store.h"
#include "chain/orphan_pool.h"
#include "chain/rules.h"
#include "chain/state.h"

namespace norv::chain {

class ChangeJournal {
 public:
  // Opens a change on a main chain whose head is at head_height, with this orphan pool.
  void Begin(uint64_t head_height, const OrphanPool& orphans);
  // Empties the journal (the change was committed or rolled back).
  void Close() { *this = ChangeJournal(); }

  uint64_t height() const { return height_; }
  uint64_t low() const { return low_; }
  std::span<const BlockPtr> replaced() const { return replaced_; }
  std::span<const StateUndo> replaced_undo() const { return replaced_undo_; }
  std::vector<BlockPtr> TakeReplaced() { return std::move(replaced_); }
  std::vector<StateUndo> TakeReplacedUndo() { return std::move(replaced_undo_); }
  OrphanPool TakeOrphans() { return std::move(orphans_); }

  // The main chain was cut down to height h: `top_first` are the blocks taken off, from the top,
  // with their undo records. Those the change began with are kept.
  void NoteTruncation(uint64_t h, std::vector<BlockPtr> top_first,
                      std::vector<StateUndo> top_first_undo);
  // Records addr's value in st before the change first changes it.
  void RecordAccount(const State& st, std::string_view addr);
  // Puts every account the change changed back as it was at the start.
  void RevertState(State& st) const { state_undo_.Revert(st); }

  // A file of one of the change's blocks, written ahead of it (it outlives the change).
  void AddEarlyFile(EarlyBlockFile* f) { early_.push_back(f); }
  std::span<EarlyBlockFile* const> early_files() const { return early_; }

 private:
  uint64_t height_ = 0;
  uint64_t low_ = 0;
  std::vector<BlockPtr> replaced_;
  std::vector<StateUndo> replaced_undo_;
  StateUndo state_undo_;
  std::unordered_set<std::string> state_touched_;
  OrphanPool orphans_;
  std::vector<EarlyBlockFile*> early_;
};

}  // namespace norv::chain
