// Opening a chain: loading and checking the stored chain, or creating and storing the genesis
// block.
#include "chain/chain.h"

#include <fmt/format.h>

#include "base/file.h"
#include "base/hex.h"
#include "chain/params.h"

namespace norv::chain {

Chain::Chain(Config cfg, Clock clock)
    : Cfg(std::move(cfg)), clock_(std::move(clock)), store_(Cfg.Datadir) {}

Result<std::unique_ptr<Chain>> NewChain(Config cfg, Clock clock) {
  if (cfg.Datadir.empty()) return Error("datadir required");
  cfg = WithDefaults(std::move(cfg));
  (void)MkdirAll(cfg.Datadir, 0755);
  std::unique_ptr<Chain> ch(new Chain(std::move(cfg), std::move(clock)));
  // Single-threaded until returned; the lock only satisfies the annotations.
  WriterLock lock(ch->mu);
  if (PathExists(statePath(ch->Cfg.Datadir))) {
    NORV_ASSIGN_OR_RETURN(ch->state_, LoadState(statePath(ch->Cfg.Datadir)));
  }
  NORV_ASSIGN_OR_RETURN(auto blocks, ch->store_.LoadAll());
  if (!blocks.empty()) {
    ch->Blocks = std::move(blocks);
    NORV_RETURN_IF_ERROR(ch->RebuildStateFromBlocks());
    (void)ch->store_.WriteState(ch->state_);
  } else {
    NORV_RETURN_IF_ERROR(ch->initGenesis());
  }
  return ch;
}

Status Chain::initGenesis() {
  auto g = std::make_shared<core::Block>();
  g->Height = 0;
  g->PrevHash = Bytes(32, 0);
  g->TimeUTC = kGenesisTime;
  g->TargetBits = Cfg.TargetBits;
  g->Nonce = 0;
  auto root = MerkleRootOfDigests({});
  g->MerkleRoot.assign(root.begin(), root.end());
  NORV_ASSIGN_OR_RETURN(auto hash, g->ComputeHash());
  g->Hash.assign(hash.begin(), hash.end());
  std::string got = HexEncode(g->Hash);
  if (got != kGenesisCheckpoint) {
    return Error(fmt::format("genesis mismatch: got {} expected {}", got, kGenesisCheckpoint));
  }
  Blocks = {g};
  undo_.assign(1, StateUndo());
  index_.Clear();
  index_.Append(*g);
  state_ = State();
  NORV_RETURN_IF_ERROR(store_.Save(*g));
  return store_.WriteState(state_);
}

Status Chain::RebuildStateFromBlocks() {
  std::vector<StateUndo> undo;
  // Each block joins the indexes as soon as it passed, while the other cores still verify the
  // signatures of the blocks after it (on failure the chain is not opened).
  index_.Clear();
  size_t txs = 0;
  for (const auto& b : Blocks) txs += b->Txs.size();
  index_.ReserveTxs(txs);
  auto st = ValidateChain(Blocks, &undo,
                          [this](const core::Block& b, std::span<const PreparedTx> prepared)
                              NO_THREAD_SAFETY_ANALYSIS { index_.Append(b, prepared); });
  // The undo records of the blocks that passed tell which block failed; name its file.
  if (!st.ok()) return st.error().Annotate(blockPath(Cfg.Datadir, undo.size()));
  state_ = std::move(st).value();
  undo_ = std::move(undo);
  return Ok();
}

}  // namespace norv::chain
