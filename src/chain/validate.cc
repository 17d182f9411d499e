// Block checks: the header and structure rules, the checkpoint, the application of a block's
// transactions and payout, and the check of a whole stored chain.
#include <fmt/format.h>

#include <algorithm>

#include "base/hex.h"
#include "chain/chain.h"
#include "chain/chain_pass.h"
#include "chain/params.h"

namespace norv::chain {

// Null means that no hash is pinned at this height, and ValidateBasic then skips its last check.
const char* CheckpointAt(uint64_t height) { return height == 0 ? kGenesisCheckpoint : nullptr; }

Result<State> Chain::ValidateChainAndRebuildState(const std::vector<BlockPtr>& blocks) const {
  return ValidateChain(blocks, nullptr);
}

// Replays the chain from an empty State. The undo list is cleared first and gets one record per
// passed block, genesis included, so undo[i] belongs to blocks[i].
Result<State> Chain::ValidateChain(std::span<const BlockPtr> blocks, std::vector<StateUndo>* undo,
                                   const BlockPassed& passed) const {
  if (blocks.empty()) return Error("no blocks");
  if (undo != nullptr) undo->clear();
  State st;
  NORV_RETURN_IF_ERROR(ValidateRange(blocks, 0, st, undo, passed));
  return st;
}

// Checks blocks from begin on. st must already hold the effects of the blocks before begin and is
// changed in place, so after an error it may hold part of the failing block, whose undo record is
// not pushed.
Status Chain::ValidateRange(std::span<const BlockPtr> blocks, size_t begin, State& st,
                            std::vector<StateUndo>* undo, const BlockPassed& passed) const {
  if (begin >= blocks.size()) return Ok();
  // Each transaction's signing bytes, hash and sender are built once, and its signature verified,
  // by the parallel pass, which runs ahead of the sequential checks on the other cores; each block
  // is checked as soon as the pass is done with its transactions.
  ChainPass pass(*this, blocks.subspan(begin), /*remember=*/false);
  // Counts from begin, not from genesis, because the pass was given the subspan. If the first two
  // blocks hold 3 and 4 transactions, the waits are for [0, 3) and [3, 7).
  size_t first_tx = 0;
  for (size_t i = begin; i < blocks.size(); ++i) {
    StateUndo u;
    const size_t n = blocks[i]->Txs.size();
    const std::span<PreparedTx> block_txs = pass.Await(first_tx, first_tx + n);
    first_tx += n;
    // Genesis is checked but not applied, so it leaves st as it was.
    if (i == 0) {
      NORV_RETURN_IF_ERROR(ValidateBlockBasic(blocks[0].get(), nullptr, BlockSeq()));
    } else {
      // The prefix runs from genesis even when begin is larger, since the expected target is
      // worked out from the ancestors.
      NORV_RETURN_IF_ERROR(ValidateAndApplyInPlace(*blocks[i], blocks[i - 1].get(),
                                                   BlockSeq(blocks.first(i)), st,
                                                   undo != nullptr ? &u : nullptr, block_txs));
    }
    if (undo != nullptr) {
      u.Seal();
      undo->push_back(std::move(u));
    }
    // For a block after genesis, ValidateBasic has moved the signing bytes out of the entries
    // marked ok; their hash and sender are still there for the callback.
    if (passed) passed(*blocks[i], block_txs);
  }
  return Ok();
}

// Leaves out signatures, balances and nonces, which are only looked at when the transactions are
// applied.
Status Chain::ValidateBlockBasic(const core::Block* b, const core::Block* prev,
                                 const BlockSeq& prefix) const {
  return ValidateBasic(b, prev, prefix, nullptr, nullptr);
}

// The first failing check decides the error. On success signing and hashes, when given, hold one
// entry per transaction in block order, ready for ApplyBlockInPlace.
Status Chain::ValidateBasic(const core::Block* b, const core::Block* prev, const BlockSeq& prefix,
                            std::vector<Bytes>* signing, std::vector<core::Hash32>* hashes,
                            std::span<PreparedTx> prepared) const {
  if (b == nullptr) return Error("nil block");
  // Stands before the hashing loop, so a block over the limit is refused without hashing its
  // transactions.
  if (b->Txs.size() > static_cast<size_t>(Cfg.MaxBlockTx)) {
    return Error(
        fmt::format("too many transactions: got {}, maximum {}", b->Txs.size(), Cfg.MaxBlockTx));
  }
  // A 32-byte hash has 256 bits, so a larger count could not be met, and zero would let every hash
  // through. The work sums also count on 2^256 as the largest step.
  if (b->TargetBits == 0 || b->TargetBits > 256) {
    return Error(fmt::format("invalid target bits: {}", b->TargetBits));
  }
  // An empty miner passes here; above height 0 it is refused later, in ApplyTxsAndPayout.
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
    // The block states its own target, so it must equal the one derived from its ancestors.
    // Otherwise a block could state 1 bit and pass the work test below with almost no work.
    uint32_t want = nextTargetBitsFor(prefix, Cfg);
    if (b->TargetBits != want) {
      return Error(fmt::format("bad target bits: got {}, expected {}", b->TargetBits, want));
    }
    // Equal times pass: after a parent at 100, a block at 100 is accepted and one at 99 is not.
    if (b->TimeUTC < prev->TimeUTC) return Error("time went backwards");
  }
  // Depends on the local clock, so a block refused here can pass later.
  if (b->TimeUTC > Now() + maxFutureDriftSec) return Error("block time too far in the future");

  std::vector<Bytes> local_signing;
  std::vector<core::Hash32> local_hashes;
  if (signing == nullptr) signing = &local_signing;
  if (hashes == nullptr) hashes = &local_hashes;
  signing->clear();
  hashes->clear();
  signing->reserve(b->Txs.size());
  hashes->reserve(b->Txs.size());
  for (size_t i = 0; i < b->Txs.size(); ++i) {
    // Takes the pass's hash and moves its signing bytes out, so they can be used once. An entry
    // that is not ok is built again below, where its error is returned.
    if (i < prepared.size() && prepared[i].ok) {
      hashes->push_back(prepared[i].hash);
      signing->push_back(std::move(prepared[i].signing));
      continue;
    }
    NORV_ASSIGN_OR_RETURN(auto sb, b->Txs[i].SigningBytes());
    hashes->push_back(crypto::Sha256(sb));
    signing->push_back(std::move(sb));
  }
  // The tree pairs an odd last entry with itself, so A, B, C and A, B, C, C give the same root.
  // Refusing repeats keeps one root from standing for both lists.
  if (!AllDistinct(*hashes)) return Error("repeated transaction in block");
  auto root = MerkleRootOfDigests(*hashes);
  if (!std::equal(root.begin(), root.end(), b->MerkleRoot.begin(), b->MerkleRoot.end())) {
    return Error("merkle root mismatch");
  }
  NORV_ASSIGN_OR_RETURN(auto hash, b->ComputeHash());
  // Also fails when the lengths differ. From here on b->Hash is known to match the header, which
  // the work test and the checkpoint rely on.
  if (!std::equal(hash.begin(), hash.end(), b->Hash.begin(), b->Hash.end())) {
    return Error("block hash mismatch");
  }
  // Genesis needs no work; its checkpoint fixes its hash instead.
  if (b->Height > 0 && !HasLeadingZeroBits(b->Hash, b->TargetBits)) {
    return Error("invalid proof of work");
  }
  if (const char* want = CheckpointAt(b->Height)) {
    std::string got = HexEncode(b->Hash);
    if (got != want) {
      return Error(
          fmt::format("checkpoint mismatch at height {}: got {} want {}", b->Height, got, want));
    }
  }
  return Ok();
}

// Sets *error only when it returns false. Only good signatures are remembered, so a bad one is
// verified anew each time.
bool Chain::VerifyCached(const core::Transaction& tx, const core::Hash32& hash,
                         const Bytes* signing, Status* error) const {
  // A hit skips the verification, so the key length is tested here: callers derive the sender's
  // address from the key after a true result.
  if (tx.PubKey.size() == 32 && sigs_.Contains(hash, tx.Sig)) return true;
  Status s = signing != nullptr ? tx.VerifyWithSigningBytes(*signing) : tx.Verify();
  if (!s.ok()) {
    *error = s;
    return false;
  }
  sigs_.Add(hash, tx.Sig);
  return true;
}

// With applied null, the first rule failure is returned. Otherwise failing transactions are
// skipped and applied collects the indexes of those that went in. The payout comes last, so no
// transaction can spend the reward of its own block.
Status Chain::ApplyTxsAndPayout(std::span<const TxToApply> txs, const std::string& miner,
                                uint64_t height, State& st, StateUndo* undo,
                                std::vector<size_t>* applied, size_t max_applied) const {
  // A rule failure ends a block's check; in mining's assembly it leaves the transaction out.
  auto fail = [&](Status s) { return applied == nullptr ? s : Ok(); };
  uint64_t fee_sum = 0;
  for (size_t i = 0; i < txs.size(); ++i) {
    // Counts transactions applied, not tried: with a limit of 2 and a failure at index 0, applied
    // ends as 1, 2.
    if (applied != nullptr && applied->size() >= max_applied) break;
    const core::Transaction& tx = *txs[i].tx;
    Status s = Ok();
    if (!txs[i].verified && !VerifyCached(tx, *txs[i].hash, txs[i].signing, &s)) {
      NORV_RETURN_IF_ERROR(fail(s));
      continue;
    }
    std::string derived;
    if (txs[i].sender == nullptr) derived = tx.FromAddress().value();  // 32-byte key: verified
    const std::string& sender = txs[i].sender != nullptr ? *txs[i].sender : derived;
    if (tx.Type == core::TxTransfer) {
      if (!ValidAddress(tx.To)) s = Error("invalid recipient address");
      if (s.ok()) {
        // Touch runs before the transfer, while st still holds the old entries of both addresses.
        if (undo != nullptr) {
          undo->Touch(st, sender);
          undo->Touch(st, tx.To);
        }
        s = st.ApplyTransfer(sender, tx.To, tx.Amount, tx.Fee, tx.Nonce);
      }
    } else {
      if (tx.Pointer.size() > static_cast<size_t>(Cfg.MaxPointer)) s = Error("pointer too long");
      if (s.ok()) {
        if (undo != nullptr) undo->Touch(st, sender);
        s = st.ApplyFeeOnly(sender, tx.Fee, tx.Nonce);
      }
    }
    if (!s.ok()) {
      NORV_RETURN_IF_ERROR(fail(s));
      continue;
    }
    // Returned in both modes, since a wrapped sum would give a wrong payout.
    if (__builtin_add_overflow(fee_sum, tx.Fee, &fee_sum)) return Error("block fee total overflow");
    if (applied != nullptr) applied->push_back(i);
  }
  if (height == 0) return Ok();
  if (miner.empty()) return Error("missing miner address");
  uint64_t payout;
  if (__builtin_add_overflow(BlockSubsidy(height), fee_sum, &payout)) {
    return Error("miner payout overflow");
  }
  // Read after the transactions, so it includes what the miner spent or received in this block.
  uint64_t bal = st.GetBalance(miner);
  // Compares without adding, so the test itself cannot wrap. With a payout of 10, a balance of
  // UINT64_MAX - 10 still passes and ends at the maximum.
  if (bal > UINT64_MAX - payout) return Error("miner balance overflow");
  if (undo != nullptr) undo->Touch(st, miner);
  st.SetBalance(miner, bal + payout);
  return Ok();
}

// signing and hashes must match b.Txs index by index and outlive the call, as the list built here
// only points into them. prepared may be empty; senders are then derived and signatures checked on
// the way.
Status Chain::ApplyBlockInPlace(const core::Block& b, const std::vector<Bytes>& signing,
                                const std::vector<core::Hash32>& hashes, State& st, StateUndo* undo,
                                std::span<const PreparedTx> prepared) const {
  std::vector<TxToApply> txs;
  txs.reserve(b.Txs.size());
  for (size_t i = 0; i < b.Txs.size(); ++i) {
    const std::string* sender = nullptr;
    bool verified = false;
    if (i < prepared.size()) {
      if (!prepared[i].sender.empty()) sender = &prepared[i].sender;
      verified = prepared[i].verified;
    }
    txs.push_back({&b.Txs[i], &hashes[i], &signing[i], sender, verified});
  }
  return ApplyTxsAndPayout(txs, b.Miner, b.Height, st, undo, nullptr);
}

// An error from ValidateBasic leaves st untouched; one from the application may leave it partly
// changed.
Status Chain::ValidateAndApplyInPlace(const core::Block& b, const core::Block* prev,
                                      const BlockSeq& prefix, State& st, StateUndo* undo,
                                      std::span<PreparedTx> prepared) const {
  std::vector<Bytes> signing;
  std::vector<core::Hash32> hashes;
  NORV_RETURN_IF_ERROR(ValidateBasic(&b, prev, prefix, &signing, &hashes, prepared));
  return ApplyBlockInPlace(b, signing, hashes, st, undo, prepared);
}

// Works on a clone, so base stays as it was whether the block passes or not.
Result<State> Chain::ValidateAndApplyBlock(const core::Block* b, const core::Block* prev,
                                           const State& base, const BlockSeq& prefix) const {
  std::vector<Bytes> signing;
  std::vector<core::Hash32> hashes;
  NORV_RETURN_IF_ERROR(ValidateBasic(b, prev, prefix, &signing, &hashes));
  // Nothing is read back from this call: without prepared entries, each transaction still goes
  // through VerifyCached below.
  if (b->Txs.size() >= 64) Preverify(*b, signing, hashes);
  State st = base.Clone();
  NORV_RETURN_IF_ERROR(ApplyBlockInPlace(*b, signing, hashes, st, nullptr));
  return st;
}

}  // namespace norv::chain
