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

    // Replay in pool order; what does not apply is skipped and stays pending.
    StateUndo undo;
    std::vector<core::Transaction> valid;
    std::vector<core::Hash32> hashes;
    uint64_t fee_sum = 0;
    for (auto& c : candidates) {
      // Pool entries were verified at admission, so this is normally a lookup.
      if (!sigs_.Contains(c.hash, c.tx.Sig)) {
        if (!c.tx.Verify().ok()) continue;
        sigs_.Add(c.hash, c.tx.Sig);
      }
      Status applied = Ok();
      if (c.tx.Type == core::TxTransfer) {
        undo.Touch(st, c.sender);
        undo.Touch(st, c.tx.To);
        applied = st.ApplyTransfer(c.sender, c.tx.To, c.tx.Amount, c.tx.Fee, c.tx.Nonce);
      } else {
        undo.Touch(st, c.sender);
        applied = st.ApplyFeeOnly(c.sender, c.tx.Fee, c.tx.Nonce);
      }
      if (!applied.ok()) continue;
      if (__builtin_add_overflow(fee_sum, c.tx.Fee, &fee_sum)) {
        return Error("block fee total overflow");
      }
      hashes.push_back(c.hash);
      valid.push_back(std::move(c.tx));
    }
    uint64_t payout;
    if (__builtin_add_overflow(fee_sum, BlockSubsidy(head_height + 1), &payout)) {
      return Error("miner payout overflow");
    }
    uint64_t miner_bal = st.GetBalance(minerAddr);
    if (miner_bal > UINT64_MAX - payout) return Error("miner balance overflow");
    undo.Touch(st, minerAddr);
    st.Balances[minerAddr] = miner_bal + payout;

    auto b = std::make_shared<core::Block>();
    b->Miner = minerAddr;
    b->Height = head_height + 1;
    b->PrevHash = head_hash;
    // Never earlier than the parent: a block stamped before its parent breaks "time went
    // backwards" for every peer and for this node's own next start.
    b->TimeUTC = std::max(now(), head_time);
    b->TargetBits = bits;
    b->Txs = std::move(valid);
    auto root = MerkleRootOfDigests(hashes);
    b->MerkleRoot.assign(root.begin(), root.end());
    NORV_RETURN_IF_ERROR(SolveProofOfWork(*b));
    if (after_search_hook_) after_search_hook_();

    WriterLock lock(mu);
    if (Head().Height != head_height || Head().Hash != head_hash) continue;  // head moved: again
    std::unordered_set<core::Hash32, HashKey> mined(hashes.begin(), hashes.end());
    appendBlock(b, std::move(st), std::move(undo));
    NORV_RETURN_IF_ERROR(SaveBlockToDisk(*b));
    NORV_RETURN_IF_ERROR(saveState());
    std::vector<PoolEntry> kept;
    kept.reserve(Mempool.size());
    for (auto& e : Mempool) {
      if (mined.count(e.hash) == 0) kept.push_back(std::move(e));
    }
    Mempool = std::move(kept);
    rebuildPoolIndex();
    return BlockPtr(b);
  }
}

}  // namespace norv::chain
