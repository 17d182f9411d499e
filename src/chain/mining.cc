// Block assembly and the proof-of-work search.
#include <atomic>
#include <thread>

#include "base/hex.h"
#include "chain/chain.h"
#include "chain/params.h"

namespace norv::chain {

Status SolveProofOfWork(core::Block& b) {
  b.Nonce = 0;
  auto header = b.HeaderBytes();
  if (!header.ok()) return header.error();
  // Only the nonce changes between attempts, so the SHA-256 state after the header's whole
  // 64-byte blocks before the nonce is computed once and copied for every attempt.
  const size_t nonce_at = core::NonceOffset(b.Miner.size());
  const size_t prefix_len = nonce_at / 64 * 64;
  crypto::Sha256Stream prefix;
  prefix.Update(std::span(header->data(), prefix_len));
  const Bytes tail(header->begin() + static_cast<ptrdiff_t>(prefix_len), header->end());
  const size_t nonce_in_tail = nonce_at - prefix_len;
  const uint32_t bits = b.TargetBits;

  // Chunks of nonces are handed out in increasing order; a thread stops once the next chunk starts
  // above the best nonce found. Every chunk below the best was scanned whole, so the result is the
  // smallest nonce that meets the target: the one a one-by-one search from 0 finds.
  constexpr uint64_t kChunk = 4096;
  std::atomic<uint64_t> next_chunk{0};
  std::atomic<uint64_t> best{UINT64_MAX};
  auto worker = [&] {
    Bytes t = tail;
    for (;;) {
      uint64_t c = next_chunk.fetch_add(1, std::memory_order_relaxed);
      uint64_t start = c * kChunk;
      if (c >= UINT64_MAX / kChunk || start > best.load(std::memory_order_acquire)) return;
      for (uint64_t n = start; n < start + kChunk; ++n) {
        StoreBE64(t.data() + nonce_in_tail, n);
        crypto::Sha256Stream s = prefix;
        s.Update(t);
        if (HasLeadingZeroBits(s.Final(), bits)) {
          uint64_t cur = best.load();
          while (n < cur && !best.compare_exchange_weak(cur, n)) {
          }
          break;
        }
      }
    }
  };
  unsigned n_threads = bits >= 12 ? std::max(1u, std::thread::hardware_concurrency()) : 1;
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < n_threads; ++i) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();

  b.Nonce = best.load();
  auto hash = b.ComputeHash();
  if (!hash.ok()) return hash.error();
  b.Hash.assign(hash->begin(), hash->end());
  return Ok();
}

void Chain::SetAfterSearchHookForTest(std::function<void()> hook) {
  MutexLock lock(mineMu);
  after_search_hook_ = std::move(hook);
}

Result<BlockPtr> Chain::MineOneBlock(const std::string& minerAddr) {
  MutexLock mining(mineMu);
  for (;;) {
    // Snapshot under the read lock.
    uint64_t head_height;
    Bytes head_hash;
    int64_t head_time;
    uint32_t bits;
    std::vector<PoolEntry> candidates;
    State st;
    {
      ReaderLock lock(mu);
      head_height = Head().Height;
      head_hash = Head().Hash;
      head_time = Head().TimeUTC;
      bits = nextTargetBits();
      size_t n = std::min(Mempool.size(), static_cast<size_t>(Cfg.MaxBlockTx));
      candidates.assign(Mempool.begin(), Mempool.begin() + static_cast<ptrdiff_t>(n));
      st = state_->Clone();
    }

    // Replay in pool order with the rule of block application; what does not apply is skipped
    // and stays pending. Pool entries were verified at admission, so their signatures are
    // normally looked up, not verified again.
    StateUndo undo;
    std::vector<TxToApply> txs;
    txs.reserve(candidates.size());
    for (const auto& c : candidates) txs.push_back({&c.tx, &c.hash, nullptr, &c.sender});
    std::vector<size_t> applied;
    NORV_RETURN_IF_ERROR(ApplyTxsAndPayout(txs, minerAddr, head_height + 1, st, &undo, &applied));
    std::vector<core::Transaction> valid;
    std::vector<core::Hash32> hashes;
    valid.reserve(applied.size());
    hashes.reserve(applied.size());
    for (size_t i : applied) {
      hashes.push_back(candidates[i].hash);
      valid.push_back(std::move(candidates[i].tx));
    }

    auto b = std::make_shared<core::Block>();
    b->Miner = minerAddr;
    b->Height = head_height + 1;
    b->PrevHash = head_hash;
    // Never earlier than the parent: a block stamped before its parent breaks "time went
    // backwards" for every peer and for this node's own next start.
    b->TimeUTC = std::max(Now(), head_time);
    b->TargetBits = bits;
    b->Txs = std::move(valid);
    auto root = MerkleRootOfDigests(hashes);
    b->MerkleRoot.assign(root.begin(), root.end());
    NORV_RETURN_IF_ERROR(SolveProofOfWork(*b));
    if (after_search_hook_) after_search_hook_();

    WriterLock lock(mu);
    if (Head().Height != head_height || Head().Hash != head_hash) continue;  // head moved: again
    AppendBlock(b, std::move(st), std::move(undo));
    NORV_RETURN_IF_ERROR(SaveBlockToDisk(*b));
    NORV_RETURN_IF_ERROR(saveState());
    // The pool may have changed since the snapshot: drop exactly what this block mined.
    PrunePool(HashSet(hashes.begin(), hashes.end()), /*drop_stale=*/false);
    return BlockPtr(b);
  }
}

}  // namespace norv::chain
