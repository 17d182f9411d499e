// Opening a chain: loading and checking the stored chain, or creating and storing the genesis
// block.
#include "chain/chain.h"

#include <fmt/format.h>

#include <string>
#include <thread>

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
  // Single-threaded until returned (but for the state file's reader below); the lock only
  // satisfies the annotations.
  WriterLock lock(ch->mu);
  // The state file is only checked here: a stored chain's state is rebuilt from its blocks, and a
  // new chain's starts empty. So it is read and decoded beside the blocks' load and check, and its
  // error, if any, is the one reported.
  const std::string state_path = statePath(ch->Cfg.Datadir);
  Status state_read = Ok();
  std::jthread state_reader;
  if (PathExists(state_path)) {
    state_reader = std::jthread([&state_read, &state_path] {
      if (auto st = LoadState(state_path); !st.ok()) state_read = st.error();
    });
  }
  auto opened = [&](Status s) {
    if (state_reader.joinable()) state_reader.join();
    return state_read.ok() ? s : state_read;
  };
  auto blocks = ch->store_.LoadAll();
  if (!blocks.ok()) NORV_RETURN_IF_ERROR(opened(blocks.error()));
  if (!blocks->empty()) {
    ch->Blocks = std::move(blocks).value();
    NORV_RETURN_IF_ERROR(opened(ch->RebuildStateFromBlocks()));
    // The file is brought up to the rebuilt state by the state writer, after the chain opened.
    ch->store_.WriteStateLater(ch->state_.Clone());
  } else {
    NORV_RETURN_IF_ERROR(opened(Ok()));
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
