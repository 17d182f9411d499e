// The transaction pool's rules: admission, and the removal of confirmed or stale entries as the
// main chain changes. The entries and their indexes are the pool's part (tx_pool.h), which gives
// the same answers as walking the entries, so admission does not walk the pool.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "base/hex.h"
#include "chain/chain.h"
#include "chain/helpers.h"
#include "chain/params.h"

namespace norv::chain {
Status Chain::CheckTxSignature(const core::Transaction& tx, core::Hash32* hash) const {
  // 1. Signature (which also checks sizes, the type and the proof digest). It depends on the
  // transaction alone, so it is checked before the lock and admissions verify on all cores.
  if (tx.PubKey.size() != 32) return ErrTxInvalid.Wrap("invalid pubkey size");
  if (tx.Sig.size() != 64) return ErrTxInvalid.Wrap("invalid signature size");
  auto signing = tx.SigningBytes();
  if (!signing.ok()) return ErrTxInvalid.Wrap(signing.error().message());
  *hash = crypto::Sha256(*signing);
  Status verr = Ok();
  if (!VerifyCached(tx, *hash, &*signing, &verr)) return ErrTxInvalid.Wrap(verr.error().message());
  return Ok();
}

Status Chain::SubmitTx(core::Transaction tx) {
  int64_t t_now = Now();
  core::Hash32 hash;
  NORV_RETURN_IF_ERROR(CheckTxSignature(tx, &hash));
  ChangeNotice notice(*this);
  WriterLock lock(mu);
  NORV_RETURN_IF_ERROR(AdmitLocked(std::move(tx), hash, t_now, /*returning=*/false));
  notice.Mark();
  return Ok();
}

std::vector<Status> Chain::SubmitTxs(std::vector<core::Transaction> txs) {
  const int64_t t_now = Now();
  const size_t n = txs.size();
  std::vector<Status> out(n, Ok());
  std::vector<core::Hash32> hashes(n);
  // The signatures, a few transactions at a time per thread, on all cores.
  constexpr size_t kChunk = 8;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t start; (start = next.fetch_add(kChunk)) < n;) {
      for (size_t i = start; i < std::min(n, start + kChunk); ++i) {
        out[i] = CheckTxSignature(txs[i], &hashes[i]);
      }
    }
  };
  {
    const size_t chunks = (n + kChunk - 1) / kChunk;
    HelperRuns helpers(chunks > 1 ? chunks - 1 : 0, work);
    work();
  }
  // Then the rest of admission, in order, under one lock: each sees the ones before it.
  ChangeNotice notice(*this);
  WriterLock lock(mu);
  for (size_t i = 0; i < n; ++i) {
    if (!out[i].ok()) continue;
    out[i] = AdmitLocked(std::move(txs[i]), hashes[i], t_now, /*returning=*/false);
    if (out[i].ok()) notice.Mark();
  }
  return out;
}

Status Chain::AdmitLocked(core::Transaction tx, const core::Hash32& hash, int64_t t_now,
                          bool returning) {
  // 2-4. Fee and time window (a transaction coming back from an abandoned block was in time when
  // it was taken; a block would take it now).
  if (tx.Fee < MinTxFee) return ErrTxFeeTooLow;
  if (!returning) {
    if (tx.TimeUTC < t_now - MaxTxAgeSec) return ErrTxTooOld;
    if (tx.TimeUTC > t_now + MaxTxFutureDriftSec) return ErrTxFromFuture;
  }

  // 5. Type-specific fields.
  if (tx.Type == core::TxTransfer) {
    if (tx.Amount == 0) return ErrTxInvalid;
    if (!ValidAddress(tx.To)) return ErrTxInvalid.Wrap("invalid recipient address");
  } else if (tx.Pointer.size() > static_cast<size_t>(Cfg.MaxPointer)) {
    return ErrTxPointerTooLong;
  }

  // 6. Duplicate.
  if (pool_.Has(hash)) return ErrTxDuplicate;

  // 7. Pending spend of the sender.
  std::string sender = tx.FromAddress().value();
  const TxPool::Pending pend = pool_.PendingOf(sender);
  if (pend.overflow) return ErrTxInvalid.Wrap("pending spend overflow");

  // 8. Sender limit, before the nonce.
  if (pend.count >= MaxPendingPerAddress) return ErrTxRateLimited;

  // 9. Nonce.
  uint64_t confirmed_nonce = state_.GetNonce(sender);
  uint64_t want;
  if (__builtin_add_overflow(confirmed_nonce, static_cast<uint64_t>(pend.count) + 1, &want)) {
    return ErrTxInvalid.Wrap("nonce exhausted");
  }
  if (tx.Nonce != want) {
    return ErrTxInvalid.Wrap(fmt::format("bad nonce, got {} want {}", tx.Nonce, want));
  }

  // 10. Balance against the confirmed balance less what is already reserved.
  uint64_t available = state_.GetBalance(sender);
  if (pend.reserved > available) {
    return ErrTxInvalid.Wrap("pending transactions exceed confirmed balance");
  }
  available -= pend.reserved;
  uint64_t need;
  if (tx.Type == core::TxTransfer) {
    if (__builtin_add_overflow(tx.Amount, tx.Fee, &need)) {
      return ErrTxInvalid.Wrap("amount overflow");
    }
    if (available < need) {
      return ErrTxInvalid.Wrap(
          fmt::format("insufficient available balance, have {} need {}", available, need));
    }
  } else {
    need = tx.Fee;
    if (available < need) {
      return ErrTxInvalid.Wrap(
          fmt::format("insufficient available balance for fee, have {} need {}", available, need));
    }
  }

  // 11. Capacity, last, so a full pool still reports every other refusal first.
  if (pool_.size() >= static_cast<size_t>(MaxMempoolTx)) return ErrTxMempoolFull;

  // 12. Admit (need, the transaction's cost, is at most what is available: the sender's
  // reserved sum cannot overflow).
  pool_.Add({std::move(tx), hash, std::move(sender)});
  return Ok();
}

void Chain::removeConfirmedTxs(std::span<const BlockPtr> blocks) {
  if (pool_.empty() || blocks.empty()) return;
  HashSet confirmed;
  for (const auto& b : blocks) {
    if (!b) continue;
    for (const auto& tx : b->Txs) {
      if (auto h = tx.Hash(); h.ok()) confirmed.insert(*h);
    }
  }
  pool_.Retain([&](const PoolEntry& e) NO_THREAD_SAFETY_ANALYSIS {
    return confirmed.count(e.hash) == 0 && state_.GetNonce(e.sender) < e.tx.Nonce;
  });
}

void Chain::ReturnToPool(std::span<const BlockPtr> abandoned) {
  // The abandoned blocks' transactions come first, oldest block first, each admitted under the
  // pool's full rules on the new state, its signature included (a block read back from its file
  // is checked against the chain's header, but a transaction returns to the pool on its own
  // strength; a signature checked before is found in the cache): those the new chain confirmed,
  // whose nonce it spent, or that no longer apply are left out. The entries the pool held follow,
  // as removeConfirmedTxs keeps them (their nonces are above every returned one of their sender;
  // one that spends what a returned transfer brings stays pending with it, and a block takes both
  // in order), as long as the pool has room: past MaxMempoolTx the newest go, which for each
  // sender are its highest nonces, so no sender is left with a gap.
  std::vector<PoolEntry> held = pool_.TakeAll();
  const int64_t t_now = Now();
  for (const auto& b : abandoned) {
    for (const auto& tx : b->Txs) {
      core::Hash32 hash;
      if (!CheckTxSignature(tx, &hash).ok() || ConfirmedTxAt(hash)) continue;
      (void)AdmitLocked(tx, hash, t_now, /*returning=*/true);
    }
  }
  uint64_t dropped = 0;
  for (auto& e : held) {
    if (pool_.Has(e.hash) || ConfirmedTxAt(e.hash)) continue;
    if (state_.GetNonce(e.sender) >= e.tx.Nonce) continue;
    if (pool_.size() >= static_cast<size_t>(MaxMempoolTx)) {
      ++dropped;
      continue;
    }
    pool_.Add(std::move(e));
  }
  if (dropped > 0) pool_dropped_.Add(dropped);
}

}  // namespace norv::chain
