// Opening a chain: loading and checking the stored chain, or creating and storing the genesis
// block.
#include "chain/chain.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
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
  // Single-threaded until returned (but for the file readers below); the lock only satisfies the
  // annotations.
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
  auto files = ch->store_.BlockFiles();
  if (!files.ok()) NORV_RETURN_IF_ERROR(opened(files.error()));
  if (!files->empty()) {
    NORV_RETURN_IF_ERROR(opened(ch->RebuildStateFromBlocks(*files)));
    // The file is brought up to the rebuilt state by the state writer, after the chain opened.
    ch->store_.WriteStateLater(ch->state_);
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

Status Chain::RebuildStateFromBlocks(std::span<const std::string> files) {
  // The files are read and decoded a window at a time (on all cores; the next window beside the
  // check of the one before), and each window checked (on all cores too) on top of the headers of
  // the blocks before it; each block joins the indexes as soon as it passed, while the other cores
  // still verify the signatures of the blocks after it. On failure the chain is not opened.
  constexpr size_t kWindow = 256;
  Blocks.clear();
  bodies_from_ = 0;
  index_.Clear();
  State st;
  std::vector<StateUndo> undo;
  auto load = [&](size_t first) {
    return store_.LoadFiles(files.subspan(first, std::min(kWindow, files.size() - first)), first);
  };
  Result<std::vector<BlockPtr>> next = load(0);
  for (size_t first = 0; first < files.size(); first += kWindow) {
    NORV_ASSIGN_OR_RETURN(auto window, std::move(next));
    std::move(window.begin(), window.end(), std::back_inserter(Blocks));
    // The next window is read and decoded beside this one's check.
    std::jthread reader;
    if (first + kWindow < files.size()) {
      reader = std::jthread([&next, &load, first] { next = load(first + kWindow); });
    }
    Status s = ValidateRange(Blocks, first, st, &undo,
                             [this](const core::Block& b, std::span<const PreparedTx> prepared)
                                 NO_THREAD_SAFETY_ANALYSIS { index_.Append(b, prepared); });
    if (reader.joinable()) reader.join();
    // The undo records of the blocks that passed tell which block failed; name its file.
    if (!s.ok()) return s.error().Annotate(blockPath(Cfg.Datadir, undo.size()));
    DropOldBodies();
  }
  state_ = std::move(st);
  undo_ = std::move(undo);
  return Ok();
}

namespace {

// A block's header fields, without its transactions.
BlockPtr HeaderOf(const core::Block& b) {
  auto h = std::make_shared<core::Block>();
  h->Height = b.Height;
  h->Miner = b.Miner;
  h->PrevHash = b.PrevHash;
  h->TimeUTC = b.TimeUTC;
  h->TargetBits = b.TargetBits;
  h->Nonce = b.Nonce;
  h->MerkleRoot = b.MerkleRoot;
  h->Hash = b.Hash;
  return h;
}

}  // namespace

void Chain::DropOldBodies() {
  for (; bodies_from_ + Cfg.WholeBlocksKept < Blocks.size(); ++bodies_from_) {
    BlockPtr& b = Blocks[bodies_from_];
    if (!b->Txs.empty()) b = HeaderOf(*b);
  }
}

Result<BlockPtr> Chain::BodyAt(uint64_t h) const { return Body(HeldAt(h)); }

Chain::HeldBlock Chain::HeldAt(uint64_t h) const {
  return {Blocks[h], h >= bodies_from_ || index_.TxCount(h) == 0};
}

Result<BlockPtr> Chain::Body(const HeldBlock& held) const {
  if (held.whole) return held.block;
  return store_.Read(*held.block);
}

Status Chain::KeepBodiesAbove(uint64_t h) {
  for (uint64_t i = h + 1; i < std::min<uint64_t>(bodies_from_, Blocks.size()); ++i) {
    NORV_ASSIGN_OR_RETURN(Blocks[i], BodyAt(i));
  }
  bodies_from_ = std::min(bodies_from_, h + 1);
  return Ok();
}

}  // namespace norv::chain
