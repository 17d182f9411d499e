// Block assembly and the proof-of-work search.
#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include "base/cores.h"
#include "base/hex.h"
#include "base/worker_pool.h"
#include "chain/chain.h"
#include "chain/params.h"
#include "crypto/nonce_search.h"

namespace norv::chain {

namespace {

// Threads that help the caller of SolveProofOfWork search, one fewer than the cores, started on
// first use and kept for the life of the process: a search at the usual difficulty lasts tens of
// milliseconds, so starting threads for each one would cost a noticeable part of it.
class SearchHelpers {
 public:
  static SearchHelpers& Get() {
    static SearchHelpers* helpers = new SearchHelpers();  // never destroyed: threads outlive main
    return *helpers;
  }

  // Runs `job` on the calling thread and on every helper; returns when all runs have returned.
  // One search at a time uses the helpers; a second caller waits for the first.
  void RunOnAll(const std::function<void()>& job) {
    MutexLock lock(run_mu_);
    std::latch done(static_cast<ptrdiff_t>(pool_.threads()));
    for (size_t i = 0; i < pool_.threads(); ++i) {
      if (!pool_.TrySubmit([&job, &done] {
            job();
            done.count_down();
          })) {
        done.count_down();  // not expected: the queue holds one task per helper
      }
    }
    job();
    done.wait();
  }

 private:
  SearchHelpers() : pool_(CoreCount() - 1, CoreCount()) {}

  Mutex run_mu_;
  WorkerPool pool_;
};

}  // namespace

Status SolveProofOfWork(core::Block& b, const std::atomic<bool>* stop) {
  b.Nonce = 0;
  NORV_ASSIGN_OR_RETURN(auto header, b.HeaderBytes());
  // What stays the same for every nonce (the hash state of the header before it, the words
  // around it, the schedule of the block after it) is computed once by the search.
  const crypto::NonceSearch search(header, core::NonceOffset(b.Miner.size()));
  const uint32_t bits = b.TargetBits;

  // Chunks of nonces are handed out in increasing order; a thread stops once the next chunk starts
  // above the best nonce found. Every chunk below the best was scanned whole, so the result is the
  // smallest nonce that meets the target: the one a one-by-one search from 0 finds.
  constexpr uint64_t kChunk = 8192;
  std::atomic<uint64_t> next_chunk{0};
  std::atomic<uint64_t> best{UINT64_MAX};
  auto worker = [&] {
    for (;;) {
      uint64_t c = next_chunk.fetch_add(1, std::memory_order_relaxed);
      uint64_t start = c * kChunk;
      if (c >= UINT64_MAX / kChunk || start > best.load(std::memory_order_acquire)) return;
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
      if (auto n = search.Find(start, kChunk, bits)) {
        uint64_t cur = best.load();
        while (*n < cur && !best.compare_exchange_weak(cur, *n)) {
        }
      }
    }
  };
  if (bits >= 12) {
    SearchHelpers::Get().RunOnAll(worker);
  } else {
    worker();
  }

  if (stop != nullptr && stop->load()) return ErrMiningStopped;
  b.Nonce = best.load();
  NORV_ASSIGN_OR_RETURN(auto hash, b.ComputeHash());
  b.Hash.assign(hash.begin(), hash.end());
  return Ok();
}

void Chain::SetAfterSearchHookForTest(std::function<void()> hook) {
  MutexLock lock(mineMu);
  after_search_hook_ = std::move(hook);
}

Result<BlockPtr> Chain::MineOneBlock(const std::string& minerAddr) {
  ChangeNotice notice(*this);
  MutexLock mining(mineMu);
  for (;;) {
    if (mining_stopped_.load()) return ErrMiningStopped;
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
      // The whole pool: entries that cannot apply (a sender whose balance a peer's block spent)
      // must not keep later ones out of every block.
      candidates = pool_.entries();
      // Only the accounts the block can read or change: never a copy of the whole state.
      std::vector<std::string> accounts;
      accounts.reserve(2 * candidates.size() + 1);
      for (const auto& c : candidates) {
        accounts.push_back(c.sender);
        if (!c.tx.To.empty()) accounts.push_back(c.tx.To);
      }
      accounts.push_back(minerAddr);
      st = state_.Slice(accounts);
    }

    // Replay in pool order with the rule of block application until MaxBlockTx apply; what does
    // not apply is skipped and stays pending, unless it is older than MaxTxAgeSec: such an entry
    // could no longer be admitted, so it leaves the pool rather than wait for ever. Pool entries
    // were verified at admission, so their signatures are normally looked up, not verified again.
    StateUndo undo;
    std::vector<TxToApply> txs;
    txs.reserve(candidates.size());
    for (const auto& c : candidates) txs.push_back({&c.tx, &c.hash, nullptr, &c.sender});
    std::vector<size_t> applied;
    NORV_RETURN_IF_ERROR(ApplyTxsAndPayout(txs, minerAddr, head_height + 1, st, &undo, &applied,
                                           static_cast<size_t>(Cfg.MaxBlockTx)));
    const size_t examined = applied.size() >= static_cast<size_t>(Cfg.MaxBlockTx)
                                ? applied.back() + 1
                                : candidates.size();
    const int64_t oldest = Now() - MaxTxAgeSec;
    std::vector<core::Transaction> valid;
    std::vector<core::Hash32> hashes;
    HashSet leaving;  // mined, or passed over and too old
    valid.reserve(applied.size());
    hashes.reserve(applied.size());
    for (size_t i = 0, next = 0; i < examined; ++i) {
      if (next < applied.size() && applied[next] == i) {
        ++next;
        hashes.push_back(candidates[i].hash);
        leaving.insert(candidates[i].hash);
        valid.push_back(std::move(candidates[i].tx));
      } else if (candidates[i].tx.TimeUTC < oldest) {
        leaving.insert(candidates[i].hash);
      }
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
    NORV_RETURN_IF_ERROR(SolveProofOfWork(*b, &mining_stopped_));
    if (after_search_hook_) after_search_hook_();
    // The block's file is written and synced before the lock; the change only renames it.
    EarlyBlockFile early = store_.WriteEarly(*b);

    WriterLock lock(mu);
    if (Head().Height != head_height || Head().Hash != head_hash) continue;  // head moved: again
    // A block whose files cannot be written leaves the chain, the state and the pool as they were.
    notice.Mark();
    BeginChange();
    journal_.AddEarlyFile(&early);
    std::vector<StateUndo> block_undo;
    block_undo.push_back(std::move(undo));
    ApplyBranchState(head_height, block_undo, st);
    AppendBlock(b, std::move(block_undo[0]));
    NORV_RETURN_IF_ERROR(CommitChange(Ok()));
    // The pool may have changed since the snapshot: drop exactly what this block mined and the
    // too old entries it passed over.
    pool_.Retain([&](const PoolEntry& e) { return leaving.count(e.hash) == 0; });
    DropOldBodies();
    return BlockPtr(b);
  }
}

}  // namespace norv::chain
