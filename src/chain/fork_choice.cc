// The fork choice: the branches the orphan pool holds, each checked on top of the main-chain
// block it starts from, and the switch to the heaviest valid one when it outweighs the main chain.
//
// Every branch the pool holds is looked at: each orphan above a main-chain block is a possible
// tip, so neither a stale sibling nor a child that breaks the rules can hide a heavier valid
// branch. The heaviest valid one wins when it outweighs the main chain.
//
// Speed-ups, each giving the result of the plain algorithm:
// - A block or a branch is checked against the accounts it touches only: those accounts are
//   copied out of the head's state and taken back to the fork height with the undo records of
//   the blocks above it, instead of a copy of the whole state or a replay of the main chain from
//   height 1. Main-chain blocks were fully checked when they joined, so the replay would give the
//   same state. The whole state is copied once, for the change that is made.
// - A branch is checked only when its work could exceed the main chain's (the fork choice never
//   switches otherwise), heaviest first, and the first that passes is taken; a block that fails
//   rules out the branches through it without checking them.
// - The work of a main-chain prefix is kept per height, and block hashes are indexed, so a
//   candidate costs the checks of its own branch only.
#include <algorithm>
#include <set>

#include "chain/chain.h"

namespace norv::chain {
namespace {

// Every account a branch's blocks can read or change: each transaction's sender (when its key
// gives one; a transaction without one fails its signature check first), each transfer's
// recipient and each block's miner.
// prepared: the first block's transactions with their senders (Chain::PreparedTx), or empty.
template <typename Prepared>
std::vector<std::string> BranchAccounts(std::span<const BlockPtr> branch,
                                        std::span<Prepared> prepared) {
  std::vector<std::string> out;
  for (size_t j = 0; j < branch.size(); ++j) {
    const core::Block& b = *branch[j];
    out.push_back(b.Miner);
    for (size_t i = 0; i < b.Txs.size(); ++i) {
      const core::Transaction& tx = b.Txs[i];
      if (j == 0 && i < prepared.size() && !prepared[i].sender.empty()) {
        out.push_back(prepared[i].sender);
      } else if (auto from = tx.FromAddress(); from.ok()) {
        out.push_back(std::move(from).value());
      }
      if (tx.Type == core::TxTransfer) out.push_back(tx.To);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

Status Chain::EvaluateBranch(uint64_t fork_h, std::span<const BlockPtr> branch,
                             std::vector<StateUndo>* undo, State* after,
                             std::span<PreparedTx> prepared) const {
  if (fork_h >= Blocks.size()) return Error("height out of range");
  *after = state_.Slice(BranchAccounts(branch, prepared));
  for (size_t i = Blocks.size() - 1; i > fork_h; --i) undo_[i].Revert(*after);
  undo->clear();
  undo->reserve(branch.size());
  const auto main_part = std::span(Blocks).first(fork_h + 1);
  for (size_t j = 0; j < branch.size(); ++j) {
    const core::Block* prev = j == 0 ? main_part.back().get() : branch[j - 1].get();
    StateUndo u;
    NORV_RETURN_IF_ERROR(ValidateAndApplyInPlace(*branch[j], prev,
                                                 BlockSeq(main_part, branch.first(j)), *after, &u,
                                                 j == 0 ? prepared : std::span<PreparedTx>()));
    undo->push_back(std::move(u));
  }
  return Ok();
}

Status Chain::maybeReorgFromOrphans() {
  if (orphans_.empty() || Blocks.empty()) return Ok();
  const Work& current_work = index_.TotalWork();
  const size_t max_branch = orphans_.size();

  // Every branch that starts on the main chain and ends at any orphan of the tree above it, with
  // its work; only those that could win are kept. Every orphan is a possible tip: a stale sibling
  // must not hide the branch beside it, nor a bad child the good blocks below it.
  struct Candidate {
    uint64_t fork_height = 0;
    std::vector<BlockPtr> branch;
    Work work;
  };
  std::vector<Candidate> candidates;
  std::vector<Candidate> stack;
  for (const auto& [parent_hash, list] : orphans_.lists()) {
    auto fork = MainHeightOf(parent_hash);
    if (!fork) continue;
    for (const auto& first : list) {
      stack.push_back({*fork,
                       {first},
                       index_.WorkThrough(*fork) + chainWork(BlockSeq({}, std::span(&first, 1)))});
      while (!stack.empty()) {
        Candidate cand = std::move(stack.back());
        stack.pop_back();
        const auto* next = orphans_.ChildrenOf(ToHash32(cand.branch.back()->Hash));
        if (next != nullptr && cand.branch.size() < max_branch) {
          // Children go on the stack best last, so that the best child's branches come first.
          std::vector<BlockPtr> children = *next;
          std::swap(children[OrphanPool::BestChildIndex(children)], children.back());
          for (const auto& child : children) {
            Candidate longer{cand.fork_height, cand.branch, cand.work};
            longer.branch.push_back(child);
            longer.work += chainWork(BlockSeq({}, std::span(&child, 1)));
            stack.push_back(std::move(longer));
          }
        }
        if (cand.work > current_work) candidates.push_back(std::move(cand));
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.work > b.work; });

  // Heaviest first; a block that fails rules out every branch through it.
  const Candidate* best = nullptr;
  std::vector<StateUndo> best_undo;
  State best_after;
  std::set<core::Hash32> failed;
  for (const auto& cand : candidates) {
    if (std::any_of(cand.branch.begin(), cand.branch.end(),
                    [&](const BlockPtr& b) { return failed.count(ToHash32(b->Hash)) != 0; })) {
      continue;
    }
    best_undo.clear();
    if (EvaluateBranch(cand.fork_height, cand.branch, &best_undo, &best_after).ok()) {
      best = &cand;
      break;
    }
    if (best_undo.size() < cand.branch.size()) {
      failed.insert(ToHash32(cand.branch[best_undo.size()]->Hash));
    }
  }
  if (best == nullptr) return Ok();

  // Switch in memory; the caller's CommitChange writes the files (or puts the old chain back).
  // The blocks it takes off are held whole first: their transactions leave the indexes and go
  // back to the pool.
  NORV_RETURN_IF_ERROR(KeepBodiesAbove(best->fork_height));
  ApplyBranchState(best->fork_height, best_undo, best_after);
  TruncateTo(best->fork_height);
  for (size_t j = 0; j < best->branch.size(); ++j) {
    AppendBlock(best->branch[j], std::move(best_undo[j]));
  }

  // Those now on the main chain leave the pool.
  orphans_.DropOnMainChain([this](const core::Hash32& h)
                               NO_THREAD_SAFETY_ANALYSIS { return MainHeightOf(h).has_value(); });
  return Ok();
}

}  // namespace norv::chain
