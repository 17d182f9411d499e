// Blocks from outside: a block that extends the head is applied and the orphans waiting on it
// connect; any other block goes to the orphan pool (orphans.cc), after which the fork choice
// (fork_choice.cc) looks for a heavier branch. Each such change is made in memory and committed
// as one step (journal.cc).
#include <fmt/format.h>

#include <algorithm>

#include "chain/chain.h"
#include "chain/chain_pass.h"
#include "chain/rules.h"

namespace norv::chain {
namespace {

Error StoredOrphan() { return Error(kStoredOrphanText, &kStoredOrphan); }

}  // namespace

Status Chain::AcceptBlockFromPeer(BlockPtr b) {
  if (!b) return Error("nil block");
  std::unique_ptr<ChainPass> pass;
  std::span<PreparedTx> prepared;
  EarlyBlockFile early;
  // Signatures depend on the block alone: a block with a real proof of work whose body is the one
  // its header names has them checked on all cores before the lock is taken, so readers and
  // admissions do not wait for them, and when it extends the head its file is written and synced
  // meanwhile, so that the change under the lock only renames it. A body that does not prove its
  // header costs no signature pass and no file write: it is refused by the cheap checks under the
  // lock.
  if (b->Txs.size() <= static_cast<size_t>(Cfg.MaxBlockTx) && HeaderCarriesWork(*b) &&
      BodyProvesHeader(*b)) {
    bool extends = false;
    bool known = false;
    {
      ReaderLock lock(mu);
      extends = b->Height == Head().Height + 1 && b->PrevHash == Head().Hash &&
                b->TargetBits == nextTargetBits();
      known = MainHeightOf(b->Hash).has_value() || orphans_.Has(b->Hash);
    }
    if (extends && b->Txs.size() >= 64) {
      // While the other cores verify, this thread writes the block's file; then it verifies too.
      // The pass also leaves each transaction's hash, signing bytes and sender for the checks.
      pass = std::make_unique<ChainPass>(*this, std::span(&b, 1));
      early = store_.WriteEarly(*b);
      prepared = pass->Await(0, b->Txs.size());
    } else if (extends) {
      early = store_.WriteEarly(*b);
    } else if (!known && b->Txs.size() >= 32) {
      Preverify(*b);  // an orphan's signatures are checked when it is stored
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
    NORV_RETURN_IF_ERROR(EvaluateBranch(head.Height, std::span(&b, 1), &undo, &after, prepared));
    BeginChange();
    journal_.AddEarlyFile(&early);
    ApplyBranchState(head.Height, undo, after);
    AppendBlock(b, std::move(undo[0]), prepared);
    Status s = tryConnectOrphans();
    if (s.ok()) s = maybeReorgFromOrphans();
    std::vector<BlockPtr> replaced;
    NORV_RETURN_IF_ERROR(CommitChange(std::move(s), &replaced));
    UpdatePool(replaced, n);
    DropOldBodies();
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
  std::vector<BlockPtr> replaced;
  NORV_RETURN_IF_ERROR(CommitChange(maybeReorgFromOrphans(), &replaced));
  UpdatePool(replaced, n);
  DropOldBodies();
  return StoredOrphan();
}

void Chain::UpdatePool(std::span<const BlockPtr> replaced, size_t n) {
  if (!replaced.empty()) {
    ReturnToPool(replaced);
  } else if (Blocks.size() > n) {
    removeConfirmedTxs(std::span(Blocks).subspan(n));
  }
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

Status Chain::tryConnectOrphans() {
  for (;;) {
    const BlockPtr head = Blocks.back();
    BlockPtr best = orphans_.TakeBestChild(ToHash32(head->Hash));
    if (!best) return Ok();

    std::vector<StateUndo> undo;
    State after;
    if (!EvaluateBranch(head->Height, std::span(&best, 1), &undo, &after).ok()) {
      continue;  // discarded; try the next child of the same head
    }
    ApplyBranchState(head->Height, undo, after);
    AppendBlock(best, std::move(undo[0]));  // files: see CommitChange
  }
}

}  // namespace norv::chain
