// The parallel signature passes: a block's signatures checked on all cores before the sequential
// checks, and the pass of a stored chain (or of a peer block being accepted), which runs beside
// the sequential work.
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "base/cores.h"
#include "chain/chain_pass.h"
#include "chain/helpers.h"

namespace norv::chain {
namespace {

// Transactions a thread takes at a time.
constexpr size_t kChunk = 16;

unsigned Cores() { return CoreCount(); }

}  // namespace

void Chain::Preverify(const core::Block& b, std::span<const Bytes> signing,
                      std::span<const core::Hash32> hashes) const {
  // Only successes are remembered; a failing signature is found again, in block order, by the
  // sequential checks, so the first error reported is the same as without this pass.
  const std::vector<core::Transaction>& txs = b.Txs;
  const unsigned n = Cores();
  if (txs.size() < 32 || n < 2) return;
  const bool built = signing.size() == txs.size() && hashes.size() == txs.size();
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<SigCache::Entry> verified;
    for (;;) {
      const size_t start = next.fetch_add(kChunk);
      if (start >= txs.size()) return;
      const size_t end = std::min(txs.size(), start + kChunk);
      verified.clear();
      for (size_t i = start; i < end; ++i) {
        const core::Transaction& tx = txs[i];
        Result<Bytes> own = Bytes();
        if (!built) {
          own = tx.SigningBytes();
          if (!own.ok()) continue;
        }
        const Bytes& sb = built ? signing[i] : *own;
        const core::Hash32 hash = built ? hashes[i] : crypto::Sha256(sb);
        if (!sigs_.Contains(hash, tx.Sig) && tx.VerifyWithSigningBytes(sb).ok()) {
          verified.push_back({hash, tx.Sig});
        }
      }
      sigs_.Add(verified);
    }
  };
  HelperRuns helpers(n - 1, work);
  work();
}

void Chain::RememberSignatures(const core::Block& b) const {
  if (b.Txs.size() >= 32 && Cores() >= 2) {
    Preverify(b);  // on all cores
    return;
  }
  std::vector<SigCache::Entry> verified;
  verified.reserve(b.Txs.size());
  for (const core::Transaction& tx : b.Txs) {
    auto sb = tx.SigningBytes();
    if (!sb.ok()) continue;
    const core::Hash32 hash = crypto::Sha256(*sb);
    if (!sigs_.Contains(hash, tx.Sig) && tx.VerifyWithSigningBytes(*sb).ok()) {
      verified.push_back({hash, tx.Sig});
    }
  }
  sigs_.Add(verified);
}

Chain::ChainPass::ChainPass(const Chain& ch, std::span<const BlockPtr> blocks, bool remember)
    : ch_(ch), remember_(remember) {
  for (const auto& b : blocks) {
    for (const auto& tx : b->Txs) txs_.push_back(&tx);
  }
  prepared_.resize(txs_.size());
  chunks_ = (txs_.size() + kChunk - 1) / kChunk;
  done_ = std::make_unique<std::atomic<uint32_t>[]>(chunks_);
  // A cache that is empty now holds only what this pass adds: looking up is of no use then.
  check_cache_ = !ch_.sigs_.Empty();
  const size_t helpers = std::min<size_t>(Cores() - 1, chunks_ > 0 ? chunks_ - 1 : 0);
  if (helpers > 0) {
    helpers_.emplace(helpers, [this] {
      while (RunNextChunk()) {
      }
    });
  }
}

Chain::ChainPass::~ChainPass() { stop_.store(true, std::memory_order_relaxed); }

std::span<Chain::PreparedTx> Chain::ChainPass::Await(size_t begin, size_t end) {
  const size_t need = (end + kChunk - 1) / kChunk;
  while (ready_ < need) {
    if (done_[ready_].load(std::memory_order_acquire) != 0) {
      ++ready_;
    } else if (!RunNextChunk()) {
      done_[ready_].wait(0, std::memory_order_acquire);
    }
  }
  return std::span(prepared_).subspan(begin, end - begin);
}

bool Chain::ChainPass::RunNextChunk() {
  if (stop_.load(std::memory_order_relaxed)) return false;
  const size_t c = next_.fetch_add(1, std::memory_order_relaxed);
  if (c >= chunks_) return false;
  const size_t end = std::min(txs_.size(), (c + 1) * kChunk);
  std::vector<SigCache::Entry> verified;
  verified.reserve(kChunk);
  for (size_t i = c * kChunk; i < end; ++i) {
    const core::Transaction& tx = *txs_[i];
    auto sb = tx.SigningBytes();
    if (!sb.ok()) continue;
    PreparedTx& p = prepared_[i];
    p.hash = crypto::Sha256(*sb);
    if (check_cache_ && ch_.sigs_.Contains(p.hash, tx.Sig)) {
      p.verified = true;
    } else if (tx.VerifyWithSigningBytes(*sb).ok()) {
      p.verified = true;
      if (remember_) verified.push_back({p.hash, tx.Sig});
    }
    if (auto sender = tx.FromAddress(); sender.ok()) p.sender = std::move(sender).value();
    p.signing = std::move(sb).value();
    p.ok = true;
  }
  ch_.sigs_.Add(verified);
  done_[c].store(1, std::memory_order_release);
  done_[c].notify_one();
  return true;
}

}  // namespace norv::chain
