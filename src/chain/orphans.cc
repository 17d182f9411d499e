// Blocks from outside: extension of the head, the orphan pool, connection of orphans, and the
// switch to a heavier branch.
//
// The fork choice looks at every branch the pool holds: each orphan above a main-chain block is a
// possible tip, so neither a stale sibling nor a child that breaks the rules can hide a heavier
// valid branch. The heaviest valid one wins when it outweighs the main chain.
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
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/hex.h"
#include "chain/chain.h"
#include "chain/params.h"
#include "chain/rules.h"

namespace norv::chain {
namespace {

std::string hex32(std::span<const uint8_t> h) { return HexEncode(h); }

// Highest TargetBits; on a tie the smaller hash (unsigned byte order).
size_t BestChildIndex(const std::vector<BlockPtr>& list) {
  size_t best = 0;
  for (size_t i = 1; i < list.size(); ++i) {
    const auto& a = *list[i];
    const auto& b = *list[best];
    if (a.TargetBits > b.TargetBits || (a.TargetBits == b.TargetBits && a.Hash < b.Hash)) best = i;
  }
  return best;
}

Error StoredOrphan() { return Error(kStoredOrphanText, &kStoredOrphan); }

// Every account a branch's blocks can read or change: each transaction's sender (when its key
// gives one; a transaction without one fails its signature check first), each transfer's
// recipient and each block's miner.
std::vector<std::string> BranchAccounts(std::span<const BlockPtr> branch) {
  std::vector<std::string> out;
  for (const auto& b : branch) {
    out.push_back(b->Miner);
    for (const auto& tx : b->Txs) {
      if (auto from = tx.FromAddress(); from.ok()) out.push_back(std::move(from).value());
      if (tx.Type == core::TxTransfer) out.push_back(tx.To);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

core::Hash32 ToHash32(const Bytes& b) {
  core::Hash32 h;
  std::copy(b.begin(), b.end(), h.begin());
  return h;
}

}  // namespace

Status Chain::AcceptBlockFromPeer(BlockPtr b) {
  if (!b) return Error("nil block");
  if (b->Txs.size() >= 64 && b->Txs.size() <= static_cast<size_t>(Cfg.MaxBlockTx)) {
    // Signatures depend on the block alone: a large block that extends the head with a real proof
    // of work at the expected difficulty has them checked on all cores before the lock is taken,
    // so readers and admissions do not wait for them. Anything cheaper to refuse is left to the
    // checks under the lock.
    bool extends = false;
    {
      ReaderLock lock(mu);
      extends = b->Height == Head().Height + 1 && b->PrevHash == Head().Hash &&
                b->TargetBits == nextTargetBits();
    }
    auto hash = b->ComputeHash();
    if (extends && hash.ok() &&
        std::equal(hash->begin(), hash->end(), b->Hash.begin(), b->Hash.end()) &&
        HasLeadingZeroBits(b->Hash, b->TargetBits)) {
      Preverify(*b);
    }
  }
  ChangeNotice notice(*this);
  WriterLock lock(mu);
  notice.Mark();
  ExpireOrphans();
  const size_t n = Blocks.size();
  const core::Block& head = Head();

  // Every change below is made in memory first; its files are written at the end, and when they
  // cannot be, the chain, the state and the orphan pool go back to what they were here.
  if (b->Height == head.Height + 1 && b->PrevHash == head.Hash) {
    std::vector<StateUndo> undo;
    State after;
    NORV_RETURN_IF_ERROR(EvaluateBranch(head.Height, std::span(&b, 1), &undo, &after));
    BeginChange();
    ApplyBranchState(head.Height, undo, after);
    AppendBlock(b, std::move(undo[0]));
    Status s = tryConnectOrphans();
    if (s.ok()) s = maybeReorgFromOrphans();
    NORV_RETURN_IF_ERROR(CommitChange(std::move(s)));
    if (Blocks.size() > n) removeConfirmedTxs(std::span(Blocks).subspan(n));
    return Ok();
  }

  if (b->Height >= 1 && b->Height - 1 < n && Blocks[b->Height - 1]->Hash == b->PrevHash) {
    const core::Block& parent = *Blocks[b->Height - 1];
    NORV_RETURN_IF_ERROR(
        ValidateBlockBasic(b.get(), &parent, BlockSeq(std::span(Blocks).first(b->Height))));
  }
  BeginChange();
  Status s = storeOrphan(b);
  if (!s.ok()) {
    RollBackChange();
    return s;
  }
  NORV_RETURN_IF_ERROR(CommitChange(maybeReorgFromOrphans()));
  if (Blocks.size() > n) removeConfirmedTxs(std::span(Blocks).subspan(n));
  return StoredOrphan();
}

Error Chain::TooManyTxsError(const core::Block& b, size_t tx_count) const {
  bool parent_on_main_chain;
  {
    ReaderLock lock(mu);
    parent_on_main_chain =
        (b.Height == Head().Height + 1 && b.PrevHash == Head().Hash) ||
        (b.Height >= 1 && b.Height - 1 < Blocks.size() && Blocks[b.Height - 1]->Hash == b.PrevHash);
  }
  // The first check of the block rules, or the orphan pool's checks in their order.
  if (parent_on_main_chain) {
    return Error(
        fmt::format("too many transactions: got {}, maximum {}", tx_count, Cfg.MaxBlockTx));
  }
  if (b.Height == 0) return Error("genesis cannot be stored as orphan");
  if (b.Hash.size() != 32) return Error("orphan hash must be 32 bytes");
  if (b.PrevHash.size() != 32) return Error("orphan prev hash must be 32 bytes");
  if (b.TargetBits == 0 || b.TargetBits > 256) {
    return Error(fmt::format("invalid orphan target bits: {}", b.TargetBits));
  }
  return Error(
      fmt::format("orphan has too many transactions: got {} maximum {}", tx_count, Cfg.MaxBlockTx));
}

Status Chain::storeOrphan(const BlockPtr& b) {
  if (!b) return Error("nil orphan");
  if (b->Height == 0) return Error("genesis cannot be stored as orphan");
  if (b->Hash.size() != 32) return Error("orphan hash must be 32 bytes");
  if (b->PrevHash.size() != 32) return Error("orphan prev hash must be 32 bytes");
  if (b->TargetBits == 0 || b->TargetBits > 256) {
    return Error(fmt::format("invalid orphan target bits: {}", b->TargetBits));
  }
  if (b->Txs.size() > static_cast<size_t>(Cfg.MaxBlockTx)) {
    return Error(fmt::format("orphan has too many transactions: got {} maximum {}", b->Txs.size(),
                             Cfg.MaxBlockTx));
  }
  auto hash = b->ComputeHash();
  if (!hash.ok()) return hash.error().Annotate("compute orphan hash");
  if (!std::equal(hash->begin(), hash->end(), b->Hash.begin(), b->Hash.end())) {
    return Error("orphan block hash mismatch");
  }
  if (!HasLeadingZeroBits(b->Hash, b->TargetBits)) return Error("orphan has invalid proof of work");
  // The hash covers the header alone. Transactions that are not the ones its Merkle root names
  // would hold the real block's place (each true copy then refused as a duplicate) and make every
  // branch through it fail, so such a body is not kept.
  auto root = computeMerkleFromTxs(b->Txs);
  if (!root.ok()) return root.error().Annotate("compute orphan merkle root");
  if (!std::equal(root->begin(), root->end(), b->MerkleRoot.begin(), b->MerkleRoot.end())) {
    return Error("orphan merkle root mismatch");
  }
  // A block the main chain already holds has nothing to wait for; keeping it would only take a
  // slot (re-posting the main chain would fill the pool).
  if (MainHeightOf(b->Hash)) return Ok();
  if (hasOrphan(b->Hash)) return Error("duplicate orphan");
  if (orphanCount() >= static_cast<size_t>(MaxOrphans) && !EvictWeakerOrphan(*b)) {
    return Error("too many orphans");
  }
  Orphans[hex32(b->PrevHash)].push_back(b);
  orphan_arrival_[ToHash32(b->Hash)] = {Now(), orphan_seq_++};
  return Ok();
}

bool Chain::hasOrphan(const Bytes& hash) const {
  return hash.size() == 32 && orphan_arrival_.count(ToHash32(hash)) != 0;
}

size_t Chain::orphanCount() const { return orphan_arrival_.size(); }

void Chain::ForgetOrphan(const core::Block& b) { orphan_arrival_.erase(ToHash32(b.Hash)); }

void Chain::ExpireOrphans() {
  const int64_t oldest = Now() - kOrphanLifetimeSec;
  for (auto it = Orphans.begin(); it != Orphans.end();) {
    auto& list = it->second;
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (orphan_arrival_.at(ToHash32(list[i]->Hash)).time < oldest) {
        ForgetOrphan(*list[i]);
      } else if (kept++ != i) {
        list[kept - 1] = std::move(list[i]);
      }
    }
    list.resize(kept);
    it = list.empty() ? Orphans.erase(it) : std::next(it);
  }
}

bool Chain::EvictWeakerOrphan(const core::Block& b) {
  // The weakest orphan: least TargetBits, then earliest arrival.
  std::unordered_map<std::string, std::vector<BlockPtr>>::iterator weakest_list;
  size_t weakest_at = 0;
  const core::Block* weakest = nullptr;
  uint64_t weakest_seq = 0;
  for (auto it = Orphans.begin(); it != Orphans.end(); ++it) {
    for (size_t i = 0; i < it->second.size(); ++i) {
      const core::Block& o = *it->second[i];
      const uint64_t seq = orphan_arrival_.at(ToHash32(o.Hash)).seq;
      if (weakest == nullptr || o.TargetBits < weakest->TargetBits ||
          (o.TargetBits == weakest->TargetBits && seq < weakest_seq)) {
        weakest_list = it;
        weakest_at = i;
        weakest = &o;
        weakest_seq = seq;
      }
    }
  }
  if (weakest == nullptr || b.TargetBits <= weakest->TargetBits) return false;
  ForgetOrphan(*weakest);
  auto& list = weakest_list->second;
  list.erase(list.begin() + static_cast<ptrdiff_t>(weakest_at));
  if (list.empty()) Orphans.erase(weakest_list);
  return true;
}

Status Chain::tryConnectOrphans() {
  for (;;) {
    const BlockPtr head = Blocks.back();
    auto it = Orphans.find(hex32(head->Hash));
    if (it == Orphans.end()) return Ok();
    if (it->second.empty()) {
      Orphans.erase(it);
      return Ok();
    }
    auto& children = it->second;
    size_t i = BestChildIndex(children);
    BlockPtr best = children[i];
    children[i] = children.back();
    children.pop_back();
    if (children.empty()) Orphans.erase(it);
    ForgetOrphan(*best);

    std::vector<StateUndo> undo;
    State after;
    if (!EvaluateBranch(head->Height, std::span(&best, 1), &undo, &after).ok()) {
      continue;  // discarded; try the next child of the same head
    }
    ApplyBranchState(head->Height, undo, after);
    AppendBlock(best, std::move(undo[0]));  // files: see CommitChange
  }
}

Status Chain::EvaluateBranch(uint64_t fork_h, std::span<const BlockPtr> branch,
                             std::vector<StateUndo>* undo, State* after) const {
  if (fork_h >= Blocks.size()) return Error("height out of range");
  *after = state_.Slice(BranchAccounts(branch));
  for (size_t i = Blocks.size() - 1; i > fork_h; --i) undo_[i].Revert(*after);
  undo->clear();
  undo->reserve(branch.size());
  const auto main_part = std::span(Blocks).first(fork_h + 1);
  for (size_t j = 0; j < branch.size(); ++j) {
    const core::Block* prev = j == 0 ? main_part.back().get() : branch[j - 1].get();
    StateUndo u;
    NORV_RETURN_IF_ERROR(ValidateAndApplyInPlace(
        *branch[j], prev, BlockSeq(main_part, branch.first(j)), *after, &u));
    undo->push_back(std::move(u));
  }
  return Ok();
}

Status Chain::maybeReorgFromOrphans() {
  if (Orphans.empty() || Blocks.empty()) return Ok();
  const Work& current_work = cum_work_.back();
  const size_t max_branch = orphanCount();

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
  for (const auto& [key, list] : Orphans) {
    auto parent_hash = HexDecode(key);
    if (!parent_hash.ok()) continue;
    auto fork = MainHeightOf(*parent_hash);
    if (!fork) continue;
    for (const auto& first : list) {
      stack.push_back(
          {*fork, {first}, cum_work_[*fork] + chainWork(BlockSeq({}, std::span(&first, 1)))});
      while (!stack.empty()) {
        Candidate cand = std::move(stack.back());
        stack.pop_back();
        auto next = Orphans.find(hex32(cand.branch.back()->Hash));
        if (next != Orphans.end() && !next->second.empty() && cand.branch.size() < max_branch) {
          // Children go on the stack best last, so that the best child's branches come first.
          std::vector<BlockPtr> children = next->second;
          std::swap(children[BestChildIndex(children)], children.back());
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
  ApplyBranchState(best->fork_height, best_undo, best_after);
  TruncateTo(best->fork_height);
  for (size_t j = 0; j < best->branch.size(); ++j) {
    AppendBlock(best->branch[j], std::move(best_undo[j]));
  }

  // Orphans now on the main chain leave the pool.
  for (auto it = Orphans.begin(); it != Orphans.end();) {
    auto parent_hash = HexDecode(it->first);
    if (parent_hash.ok() && MainHeightOf(*parent_hash)) {
      std::vector<BlockPtr> kept;
      for (auto& o : it->second) {
        if (MainHeightOf(o->Hash)) {
          ForgetOrphan(*o);
        } else {
          kept.push_back(std::move(o));
        }
      }
      it->second = std::move(kept);
    }
    if (it->second.empty()) {
      it = Orphans.erase(it);
    } else {
      ++it;
    }
  }
  return Ok();
}

}  // namespace norv::chain
