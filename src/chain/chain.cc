// Opening a chain, the read operations and the block checks.
#include "chain/chain.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/file.h"
#include "base/hex.h"
#include "chain/params.h"
#include "core/json_form.h"

namespace norv::chain {

const char* checkpointAt(uint64_t height) { return height == 0 ? kGenesisCheckpoint : nullptr; }

Chain::Chain(Config cfg, Clock clock)
    : Cfg(std::move(cfg)), clock_(std::move(clock)), state_(std::make_shared<State>()) {}

Result<std::unique_ptr<Chain>> NewChain(Config cfg, Clock clock) {
  if (cfg.Datadir.empty()) return Error("datadir required");
  cfg = WithDefaults(std::move(cfg));
  (void)MkdirAll(cfg.Datadir, 0755);
  std::unique_ptr<Chain> ch(new Chain(std::move(cfg), std::move(clock)));
  // Single-threaded until returned; the lock only satisfies the annotations.
  WriterLock lock(ch->mu);
  if (PathExists(statePath(ch->Cfg.Datadir))) {
    auto st = LoadState(statePath(ch->Cfg.Datadir));
    if (!st.ok()) return st.error();
    ch->state_ = std::make_shared<State>(std::move(st).value());
  }
  auto blocks = ch->LoadBlocksFromDisk();
  if (!blocks.ok()) return blocks.error();
  if (!blocks->empty()) {
    ch->Blocks = std::move(blocks).value();
    NORV_RETURN_IF_ERROR(ch->RebuildStateFromBlocks());
    (void)ch->saveState();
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
  auto hash = g->ComputeHash();
  if (!hash.ok()) return hash.error();
  g->Hash.assign(hash->begin(), hash->end());
  std::string got = HexEncode(g->Hash);
  if (got != kGenesisCheckpoint) {
    return Error(fmt::format("genesis mismatch: got {} expected {}", got, kGenesisCheckpoint));
  }
  Blocks = {g};
  undo_.assign(1, StateUndo());
  resetIndexes();
  state_ = std::make_shared<State>();
  NORV_RETURN_IF_ERROR(SaveBlockToDisk(*g));
  return saveState();
}

Status Chain::RebuildStateFromBlocks() {
  std::vector<StateUndo> undo;
  auto st = validateChain(Blocks, &undo);
  if (!st.ok()) return st.error();
  state_ = std::make_shared<State>(std::move(st).value());
  undo_ = std::move(undo);
  resetIndexes();
  return Ok();
}

Result<State> Chain::ValidateChainAndRebuildState(const std::vector<BlockPtr>& blocks) const {
  return validateChain(blocks, nullptr);
}

Result<State> Chain::validateChain(std::span<const BlockPtr> blocks,
                                   std::vector<StateUndo>* undo) const {
  if (blocks.empty()) return Error("no blocks");
  NORV_RETURN_IF_ERROR(ValidateBlockBasic(blocks[0].get(), nullptr, BlockSeq()));
  preverify(blocks);
  State st;
  if (undo != nullptr) undo->assign(1, StateUndo());
  for (size_t i = 1; i < blocks.size(); ++i) {
    StateUndo u;
    NORV_RETURN_IF_ERROR(validateAndApplyInPlace(*blocks[i], blocks[i - 1].get(),
                                                 BlockSeq(blocks.first(i)), st,
                                                 undo != nullptr ? &u : nullptr));
    if (undo != nullptr) undo->push_back(std::move(u));
  }
  return st;
}

// ---- Read operations ----

uint64_t Chain::Height() const {
  ReaderLock lock(mu);
  return Blocks.empty() ? 0 : Head().Height;
}

size_t Chain::MempoolLen() const {
  ReaderLock lock(mu);
  return Mempool.size();
}

uint64_t Chain::Balance(const std::string& addr) const {
  ReaderLock lock(mu);
  return state_->GetBalance(addr);
}

uint64_t Chain::Nonce(const std::string& addr) const {
  ReaderLock lock(mu);
  return state_->GetNonce(addr);
}

std::vector<core::Transaction> Chain::MempoolSnapshot() const {
  ReaderLock lock(mu);
  std::vector<core::Transaction> out;
  out.reserve(Mempool.size());
  for (const auto& e : Mempool) out.push_back(e.tx);
  return out;
}

std::vector<BlockPtr> Chain::BlocksSnapshot() const {
  ReaderLock lock(mu);
  return Blocks;
}

namespace {
core::Block CopyBlock(const core::Block& b) {
  core::Block c = b;
  c.TxsNull = c.Txs.empty();
  return c;
}
}  // namespace

std::optional<core::Block> Chain::HeadSnapshot() const {
  ReaderLock lock(mu);
  if (Blocks.empty()) return std::nullopt;
  return CopyBlock(Head());
}

Result<core::Block> Chain::BlockSnapshot(int64_t height) const {
  ReaderLock lock(mu);
  if (height < 0 || static_cast<uint64_t>(height) >= Blocks.size()) {
    return Error("block height out of range");
  }
  return CopyBlock(*Blocks[static_cast<size_t>(height)]);
}

std::optional<Chain::HeadInfo> Chain::HeadSummary() const {
  ReaderLock lock(mu);
  if (Blocks.empty()) return std::nullopt;
  return HeadInfo{Head().Height, Head().Hash, Head().TargetBits};
}

std::vector<BlockPtr> Chain::BlockRange(uint64_t from, uint64_t to) const {
  ReaderLock lock(mu);
  std::vector<BlockPtr> out;
  for (uint64_t h = from; h <= to && h < Blocks.size(); ++h) out.push_back(Blocks[h]);
  return out;
}

Bytes Chain::GenesisHash() const {
  ReaderLock lock(mu);
  return Blocks.empty() ? Bytes() : Blocks[0]->Hash;
}

size_t Chain::OrphanCount() const {
  ReaderLock lock(mu);
  return orphanCount();
}

uint32_t Chain::nextTargetBits() const { return nextTargetBitsFor(BlockSeq(Blocks), Cfg); }

// ---- Block checks ----

Status Chain::ValidateBlockBasic(const core::Block* b, const core::Block* prev,
                                 const BlockSeq& prefix) const {
  return validateBasic(b, prev, prefix, nullptr, nullptr);
}

Status Chain::validateBasic(const core::Block* b, const core::Block* prev, const BlockSeq& prefix,
                            std::vector<Bytes>* signing, std::vector<core::Hash32>* hashes) const {
  if (b == nullptr) return Error("nil block");
  if (b->Txs.size() > static_cast<size_t>(Cfg.MaxBlockTx)) {
    return Error(
        fmt::format("too many transactions: got {}, maximum {}", b->Txs.size(), Cfg.MaxBlockTx));
  }
  if (b->TargetBits == 0 || b->TargetBits > 256) {
    return Error(fmt::format("invalid target bits: {}", b->TargetBits));
  }
  if (b->Height > 0 && !b->Miner.empty() && !isHex40(b->Miner)) {
    return Error("miner must be 40-char hex address");
  }
  if (b->PrevHash.size() != 32) return Error("prev hash must be 32 bytes");
  if (b->MerkleRoot.size() != 32) return Error("merkle root must be 32 bytes");
  if (prev == nullptr) {
    if (b->Height != 0) return Error("missing prev for non-genesis block");
  } else {
    if (b->Height != prev->Height + 1) {
      return Error(fmt::format("bad height: got {}, expected {}", b->Height, prev->Height + 1));
    }
    if (b->PrevHash != prev->Hash) return Error("prev hash mismatch");
    uint32_t want = nextTargetBitsFor(prefix, Cfg);
    if (b->TargetBits != want) {
      return Error(fmt::format("bad target bits: got {}, expected {}", b->TargetBits, want));
    }
    if (b->TimeUTC < prev->TimeUTC) return Error("time went backwards");
  }
  if (b->TimeUTC > now() + maxFutureDriftSec) return Error("block time too far in the future");

  std::vector<Bytes> local_signing;
  std::vector<core::Hash32> local_hashes;
  if (signing == nullptr) signing = &local_signing;
  if (hashes == nullptr) hashes = &local_hashes;
  signing->clear();
  hashes->clear();
  signing->reserve(b->Txs.size());
  hashes->reserve(b->Txs.size());
  for (const auto& tx : b->Txs) {
    auto sb = tx.SigningBytes();
    if (!sb.ok()) return sb.error();
    hashes->push_back(crypto::Sha256(*sb));
    signing->push_back(std::move(sb).value());
  }
  auto root = MerkleRootOfDigests(*hashes);
  if (!std::equal(root.begin(), root.end(), b->MerkleRoot.begin(), b->MerkleRoot.end())) {
    return Error("merkle root mismatch");
  }
  auto hash = b->ComputeHash();
  if (!hash.ok()) return hash.error();
  if (!std::equal(hash->begin(), hash->end(), b->Hash.begin(), b->Hash.end())) {
    return Error("block hash mismatch");
  }
  if (b->Height > 0 && !HasLeadingZeroBits(b->Hash, b->TargetBits)) {
    return Error("invalid proof of work");
  }
  if (const char* want = checkpointAt(b->Height)) {
    std::string got = HexEncode(b->Hash);
    if (got != want) {
      return Error(
          fmt::format("checkpoint mismatch at height {}: got {} want {}", b->Height, got, want));
    }
  }
  return Ok();
}

bool Chain::verifyCached(const core::Transaction& tx, const core::Hash32& hash,
                         std::span<const uint8_t> signing, Status* error) const {
  if (tx.PubKey.size() == 32 && sigs_.Contains(hash, tx.Sig)) return true;
  Status s = tx.VerifyWithSigningBytes(signing);
  if (!s.ok()) {
    *error = s;
    return false;
  }
  sigs_.Add(hash, tx.Sig);
  return true;
}

Status Chain::applyBlockInPlace(const core::Block& b, const std::vector<Bytes>& signing,
                                const std::vector<core::Hash32>& hashes, State& st,
                                StateUndo* undo) const {
  uint64_t fee_sum = 0;
  for (size_t i = 0; i < b.Txs.size(); ++i) {
    const core::Transaction& tx = b.Txs[i];
    Status verr = Ok();
    if (!verifyCached(tx, hashes[i], signing[i], &verr)) return verr;
    std::string sender = tx.FromAddress().value();  // the key is 32 bytes: verified above
    if (tx.Type == core::TxTransfer) {
      if (!ValidAddress(tx.To)) return Error("invalid recipient address");
      if (undo != nullptr) {
        undo->Touch(st, sender);
        undo->Touch(st, tx.To);
      }
      NORV_RETURN_IF_ERROR(st.ApplyTransfer(sender, tx.To, tx.Amount, tx.Fee, tx.Nonce));
    } else {
      if (tx.Pointer.size() > static_cast<size_t>(Cfg.MaxPointer)) {
        return Error("pointer too long");
      }
      if (undo != nullptr) undo->Touch(st, sender);
      NORV_RETURN_IF_ERROR(st.ApplyFeeOnly(sender, tx.Fee, tx.Nonce));
    }
    if (__builtin_add_overflow(fee_sum, tx.Fee, &fee_sum)) return Error("block fee total overflow");
  }
  if (b.Height == 0) return Ok();
  if (b.Miner.empty()) return Error("missing miner address");
  uint64_t payout;
  if (__builtin_add_overflow(BlockSubsidy(b.Height), fee_sum, &payout)) {
    return Error("miner payout overflow");
  }
  uint64_t bal = st.GetBalance(b.Miner);
  if (bal > UINT64_MAX - payout) return Error("miner balance overflow");
  if (undo != nullptr) undo->Touch(st, b.Miner);
  st.Balances[b.Miner] = bal + payout;
  return Ok();
}

Status Chain::validateAndApplyInPlace(const core::Block& b, const core::Block* prev,
                                      const BlockSeq& prefix, State& st, StateUndo* undo) const {
  std::vector<Bytes> signing;
  std::vector<core::Hash32> hashes;
  NORV_RETURN_IF_ERROR(validateBasic(&b, prev, prefix, &signing, &hashes));
  return applyBlockInPlace(b, signing, hashes, st, undo);
}

Result<State> Chain::ValidateAndApplyBlock(const core::Block* b, const core::Block* prev,
                                           const State& base, const BlockSeq& prefix) const {
  std::vector<Bytes> signing;
  std::vector<core::Hash32> hashes;
  NORV_RETURN_IF_ERROR(validateBasic(b, prev, prefix, &signing, &hashes));
  if (b->Txs.size() >= 64) preverify(*b);
  State st = base.Clone();
  NORV_RETURN_IF_ERROR(applyBlockInPlace(*b, signing, hashes, st, nullptr));
  return st;
}

void Chain::preverify(std::span<const BlockPtr> blocks) const {
  std::vector<const core::Transaction*> txs;
  for (const auto& b : blocks) {
    for (const auto& tx : b->Txs) txs.push_back(&tx);
  }
  preverifyTxs(txs);
}

void Chain::preverify(const core::Block& b) const {
  std::vector<const core::Transaction*> txs;
  for (const auto& tx : b.Txs) txs.push_back(&tx);
  preverifyTxs(txs);
}

void Chain::preverifyTxs(const std::vector<const core::Transaction*>& txs) const {
  // Only successes are remembered; a failing signature is found again, in block order, by the
  // sequential checks, so the first error reported is the same as without this pass.
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  if (txs.size() < 32 || n == 1) return;
  std::atomic<size_t> next{0};
  auto work = [&] {
    constexpr size_t kChunk = 64;
    for (;;) {
      size_t start = next.fetch_add(kChunk);
      if (start >= txs.size()) return;
      size_t end = std::min(txs.size(), start + kChunk);
      for (size_t i = start; i < end; ++i) {
        const core::Transaction& tx = *txs[i];
        auto sb = tx.SigningBytes();
        if (!sb.ok()) continue;
        auto hash = crypto::Sha256(*sb);
        if (sigs_.Contains(hash, tx.Sig)) continue;
        if (tx.VerifyWithSigningBytes(*sb).ok()) sigs_.Add(hash, tx.Sig);
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < n; ++i) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

Work chainWork(const BlockSeq& blocks) {
  Work total = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const core::Block& b = blocks[i];
    if (b.Height == 0) continue;
    total += Work(1) << b.TargetBits;
  }
  return total;
}

void Chain::indexTxs(const core::Block& b, bool add) {
  for (uint32_t i = 0; i < b.Txs.size(); ++i) {
    const core::Transaction& tx = b.Txs[i];
    auto hash = tx.Hash();
    auto sender = tx.FromAddress();
    const TxPos pos{b.Height, i};
    if (add) {
      if (hash.ok()) tx_by_hash_.emplace(*hash, pos);
      if (sender.ok()) tx_by_addr_[*sender].push_back(pos);
      if (!tx.To.empty() && (!sender.ok() || tx.To != *sender)) tx_by_addr_[tx.To].push_back(pos);
      continue;
    }
    // Removal runs from the top of the chain down, so the entries are the last of their lists.
    if (hash.ok()) {
      auto it = tx_by_hash_.find(*hash);
      if (it != tx_by_hash_.end() && it->second == pos) tx_by_hash_.erase(it);
    }
    const std::string* sender_text = sender.ok() ? &*sender : nullptr;
    for (const std::string* addr : {sender_text, &tx.To}) {
      if (addr == nullptr || addr->empty()) continue;
      auto it = tx_by_addr_.find(*addr);
      if (it == tx_by_addr_.end()) continue;
      auto& list = it->second;
      while (!list.empty() && list.back().first >= b.Height) list.pop_back();
      if (list.empty()) tx_by_addr_.erase(it);
    }
  }
}

std::optional<Chain::ConfirmedTx> Chain::FindConfirmedTx(std::string_view hash_hex) const {
  auto raw = HexDecode(hash_hex);
  // Only the lower-case form names a transaction, as a comparison of hash texts would.
  if (!raw.ok() || raw->size() != 32 || HexEncode(*raw) != hash_hex) return std::nullopt;
  core::Hash32 h;
  std::copy(raw->begin(), raw->end(), h.begin());
  ReaderLock lock(mu);
  auto it = tx_by_hash_.find(h);
  if (it == tx_by_hash_.end()) return std::nullopt;
  return ConfirmedTx{Blocks[it->second.first]->Txs[it->second.second], it->second.first};
}

std::vector<Chain::ConfirmedTx> Chain::AddressTxs(const std::string& addr) const {
  ReaderLock lock(mu);
  std::vector<ConfirmedTx> out;
  auto it = tx_by_addr_.find(addr);
  if (it == tx_by_addr_.end()) return out;
  out.reserve(it->second.size());
  for (const auto& [height, index] : it->second) {
    out.push_back({Blocks[height]->Txs[index], height});
  }
  return out;
}

void Chain::resetIndexes() {
  cum_work_.clear();
  main_by_hash_.clear();
  tx_by_hash_.clear();
  tx_by_addr_.clear();
  for (const auto& b : Blocks) {
    indexTxs(*b, true);
    Work w = cum_work_.empty() ? Work(0) : cum_work_.back();
    if (b->Height != 0) w += Work(1) << b->TargetBits;
    cum_work_.push_back(std::move(w));
    if (b->Hash.size() == 32) {
      core::Hash32 h;
      std::copy(b->Hash.begin(), b->Hash.end(), h.begin());
      main_by_hash_[h] = b->Height;
    }
  }
}

void Chain::appendBlock(BlockPtr b, State st, StateUndo undo) {
  indexTxs(*b, true);
  cum_work_.push_back(cum_work_.back() + (Work(1) << b->TargetBits));
  core::Hash32 h;
  std::copy(b->Hash.begin(), b->Hash.end(), h.begin());
  main_by_hash_[h] = b->Height;
  undo_.push_back(std::move(undo));
  Blocks.push_back(std::move(b));
  state_ = std::make_shared<State>(std::move(st));
}

void Chain::truncateTo(uint64_t h) {
  while (Blocks.size() > h + 1) {
    const auto& b = Blocks.back();
    indexTxs(*b, false);
    core::Hash32 hash;
    std::copy(b->Hash.begin(), b->Hash.end(), hash.begin());
    main_by_hash_.erase(hash);
    Blocks.pop_back();
    undo_.pop_back();
    cum_work_.pop_back();
  }
}

std::optional<uint64_t> Chain::mainHeightOf(std::span<const uint8_t> hash) const {
  if (hash.size() != 32) return std::nullopt;
  core::Hash32 h;
  std::copy(hash.begin(), hash.end(), h.begin());
  auto it = main_by_hash_.find(h);
  if (it == main_by_hash_.end()) return std::nullopt;
  return it->second;
}

// ---- Persistence ----

std::string statePath(const std::string& datadir) { return JoinPath(datadir, "state.json"); }
std::string blocksDir(const std::string& datadir) { return JoinPath(datadir, "blocks"); }
std::string blockPath(const std::string& datadir, uint64_t height) {
  return JoinPath(blocksDir(datadir), fmt::format("{:020d}.json", height));
}

Status Chain::saveState() const { return state_->Save(statePath(Cfg.Datadir)); }

Status Chain::SaveBlockToDisk(const core::Block& b) const {
  NORV_RETURN_IF_ERROR(MkdirAll(blocksDir(Cfg.Datadir), 0755));
  return WriteFileAtomic(blockPath(Cfg.Datadir, b.Height), core::EncodeBlock(b), 0644);
}

Status Chain::removeBlockFilesAbove(uint64_t height, uint64_t old_height) const {
  for (uint64_t h = old_height; h > height; --h) {
    Status s = RemoveFile(blockPath(Cfg.Datadir, h));
    if (!s.ok() && !s.error().Is(kNotFound)) return s;
  }
  return Ok();
}

Result<std::vector<BlockPtr>> Chain::LoadBlocksFromDisk() const {
  std::string dir = blocksDir(Cfg.Datadir);
  auto entries = ListDir(dir);
  if (!entries.ok()) {
    if (entries.error().Is(kNotFound)) return std::vector<BlockPtr>{};
    return entries.error();
  }
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    if (!e.is_dir && e.name.size() >= 5 && e.name.compare(e.name.size() - 5, 5, ".json") == 0) {
      names.push_back(e.name);
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<BlockPtr> blocks;
  blocks.reserve(names.size());
  for (const auto& name : names) {
    auto text = ReadFile(JoinPath(dir, name));
    if (!text.ok()) return text.error();
    auto b = core::DecodeBlock(*text);
    if (!b.ok()) return b.error();
    if (b->Hash.size() != 32) return Error(fmt::format("block {} missing hash", name));
    blocks.push_back(std::make_shared<const core::Block>(std::move(b).value()));
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i]->Height != i) {
      return Error(fmt::format("non-contiguous blocks on disk at index {}, got height {}", i,
                               blocks[i]->Height));
    }
  }
  return blocks;
}

}  // namespace norv::chain
