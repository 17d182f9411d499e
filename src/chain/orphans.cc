// The orphan pool's entry: the checks a block that does not extend the head passes before it is
// kept (orphan_pool.h keeps it, with its bound and expiry) until its parent joins the main chain
// (accept.cc) or a branch through it wins (fork_choice.cc).
#include <fmt/format.h>

#include <algorithm>

#include "chain/chain.h"
#include "chain/params.h"
#include "chain/rules.h"

namespace norv::chain {
Status Chain::storeOrphan(const BlockPtr& b) {
  if (!b) return Error("nil orphan");
  if (b->Height == 0) return Error("genesis cannot be stored as orphan");
  if (b->Hash.size() != 32) return Error("orphan hash must be 32 bytes");
  if (b->PrevHash.size() != 32) return Error("orphan prev hash must be 32 bytes");
  if (b->TargetBits == 0 || b->TargetBits > 256) {
    return Error(fmt::format("invalid orphan target bits: {}", b->TargetBits));
  }
  if (b->Txs.size() > static_cast<size_t>(Cfg.MaxBlockTx)) {
    return Error(fmt::format("orphan has too many transactions: got {} maximum {}", b->Txs.size(),
                             Cfg.MaxBlockTx));
  }
  auto hash = b->ComputeHash();
  if (!hash.ok()) return hash.error().Annotate("compute orphan hash");
  if (!std::equal(hash->begin(), hash->end(), b->Hash.begin(), b->Hash.end())) {
    return Error("orphan block hash mismatch");
  }
  if (!HasLeadingZeroBits(b->Hash, b->TargetBits)) return Error("orphan has invalid proof of work");
  // The hash covers the header alone. A body that is not the one it names (other transactions,
  // one repeated, or a signature changed: signatures are outside the transactions' hashes) would
  // hold the real block's place (each true copy then refused as a duplicate) and make every branch
  // through it fail, so such a body is not kept.
  auto hashes = TxHashes(b->Txs);
  if (!hashes.ok()) return hashes.error().Annotate("compute orphan merkle root");
  if (!AllDistinct(*hashes)) return Error("orphan has a repeated transaction");
  auto root = MerkleRootOfDigests(*hashes);
  if (!std::equal(root.begin(), root.end(), b->MerkleRoot.begin(), b->MerkleRoot.end())) {
    return Error("orphan merkle root mismatch");
  }
  // A block the main chain already holds has nothing to wait for; keeping it would only take a
  // slot (re-posting the main chain would fill the pool).
  if (MainHeightOf(b->Hash)) return Ok();
  if (orphans_.Has(b->Hash)) return Error("duplicate orphan");
  for (size_t i = 0; i < b->Txs.size(); ++i) {
    Status bad;
    if (!VerifyCached(b->Txs[i], (*hashes)[i], nullptr, &bad)) {
      return bad.error().Annotate(fmt::format("orphan tx {}", i));
    }
  }
  if (orphans_.size() >= static_cast<size_t>(MaxOrphans) && !orphans_.EvictWeakerThan(*b)) {
    return Error("too many orphans");
  }
  orphans_.Add(b, Now());
  return Ok();
}

void Chain::ExpireOrphans() { orphans_.ExpireBefore(Now() - kOrphanLifetimeSec); }

}  // namespace norv::chain
