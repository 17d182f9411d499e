// The parallel signature pre-check: verifies the signatures of many transactions on all cores and
// remembers those that verify, so the sequential checks that follow find them in the cache.
#include <algorithm>
#include <atomic>
#include <thread>

#include "chain/chain.h"

namespace norv::chain {

void Chain::Preverify(std::span<const BlockPtr> blocks, std::vector<PreparedTx>* prepared) const {
  std::vector<const core::Transaction*> txs;
  for (const auto& b : blocks) {
    for (const auto& tx : b->Txs) txs.push_back(&tx);
  }
  PreverifyTxs(txs, prepared);
}

void Chain::Preverify(const core::Block& b) const {
  std::vector<const core::Transaction*> txs;
  for (const auto& tx : b.Txs) txs.push_back(&tx);
  PreverifyTxs(txs);
}

void Chain::PreverifyTxs(const std::vector<const core::Transaction*>& txs,
                         std::vector<PreparedTx>* prepared) const {
  // Only successes are remembered; a failing signature is found again, in block order, by the
  // sequential checks, so the first error reported is the same as without this pass.
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  const bool verify = txs.size() >= 32 && n > 1;
  if (!verify && prepared == nullptr) return;
  if (prepared != nullptr) prepared->assign(txs.size(), PreparedTx());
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
        const core::Hash32 hash = crypto::Sha256(*sb);
        if (verify && !sigs_.Contains(hash, tx.Sig) && tx.VerifyWithSigningBytes(*sb).ok()) {
          sigs_.Add(hash, tx.Sig);
        }
        if (prepared != nullptr) {
          PreparedTx& p = (*prepared)[i];
          if (auto sender = tx.FromAddress(); sender.ok()) p.sender = std::move(sender).value();
          p.hash = hash;
          p.signing = std::move(sb).value();
          p.ok = true;
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < n; ++i) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

}  // namespace norv::chain
