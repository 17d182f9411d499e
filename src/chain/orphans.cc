// The orphan pool: blocks that do not extend the head, kept by parent hash until their parent
// joins the main chain (accept.cc) or a branch through them wins (fork_choice.cc). Its checks on
// entry, its bound (the weakest orphan makes room for a heavier one), the expiry of old orphans
// and the best-child rule that connection and the fork choice share.
#include <fmt/format.h>

#include <algorithm>

#include "chain/chain.h"
#include "chain/params.h"
#include "chain/rules.h"

namespace norv::chain {
// Highest TargetBits; on a tie the smaller hash (unsigned byte order).
size_t Chain::BestChildIndex(const std::vector<BlockPtr>& list) {
  size_t best = 0;
  for (size_t i = 1; i < list.size(); ++i) {
    const auto& a = *list[i];
    const auto& b = *list[best];
    if (a.TargetBits > b.TargetBits || (a.TargetBits == b.TargetBits && a.Hash < b.Hash)) best = i;
  }
  return best;
}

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
  if (hasOrphan(b->Hash)) return Error("duplicate orphan");
  for (size_t i = 0; i < b->Txs.size(); ++i) {
    Status bad;
    if (!VerifyCached(b->Txs[i], (*hashes)[i], nullptr, &bad)) {
      return bad.error().Annotate(fmt::format("orphan tx {}", i));
    }
  }
  if (orphanCount() >= static_cast<size_t>(MaxOrphans) && !EvictWeakerOrphan(*b)) {
    return Error("too many orphans");
  }
  Orphans[ToHash32(b->PrevHash)].push_back(b);
  orphan_arrival_[ToHash32(b->Hash)] = {Now(), orphan_seq_++};
  return Ok();
}

bool Chain::hasOrphan(const Bytes& hash) const {
  return hash.size() == 32 && orphan_arrival_.count(ToHash32(hash)) != 0;
}

size_t Chain::orphanCount() const { return orphan_arrival_.size(); }

void Chain::ForgetOrphan(const core::Block& b) { orphan_arrival_.erase(ToHash32(b.Hash)); }

void Chain::ExpireOrphans() {
  const int64_t oldest = Now() - kOrphanLifetimeSec;
  for (auto it = Orphans.begin(); it != Orphans.end();) {
    auto& list = it->second;
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (orphan_arrival_.at(ToHash32(list[i]->Hash)).time < oldest) {
        ForgetOrphan(*list[i]);
      } else if (kept++ != i) {
        list[kept - 1] = std::move(list[i]);
      }
    }
    list.resize(kept);
    it = list.empty() ? Orphans.erase(it) : std::next(it);
  }
}

bool Chain::EvictWeakerOrphan(const core::Block& b) {
  // The weakest orphan: least TargetBits, then earliest arrival.
  OrphanMap::iterator weakest_list;
  size_t weakest_at = 0;
  const core::Block* weakest = nullptr;
  uint64_t weakest_seq = 0;
  for (auto it = Orphans.begin(); it != Orphans.end(); ++it) {
    for (size_t i = 0; i < it->second.size(); ++i) {
      const core::Block& o = *it->second[i];
      const uint64_t seq = orphan_arrival_.at(ToHash32(o.Hash)).seq;
      if (weakest == nullptr || o.TargetBits < weakest->TargetBits ||
          (o.TargetBits == weakest->TargetBits && seq < weakest_seq)) {
        weakest_list = it;
        weakest_at = i;
        weakest = &o;
        weakest_seq = seq;
      }
    }
  }
  if (weakest == nullptr || b.TargetBits <= weakest->TargetBits) return false;
  ForgetOrphan(*weakest);
  auto& list = weakest_list->second;
  list.erase(list.begin() + static_cast<ptrdiff_t>(weakest_at));
  if (list.empty()) Orphans.erase(weakest_list);
  return true;
}

BlockPtr Chain::TakeBestChild(const core::Hash32& parent_hash) {
  auto it = Orphans.find(parent_hash);
  if (it == Orphans.end()) return nullptr;
  auto& children = it->second;
  if (children.empty()) {
    Orphans.erase(it);
    return nullptr;
  }
  size_t i = BestChildIndex(children);
  BlockPtr best = children[i];
  children[i] = children.back();
  children.pop_back();
  if (children.empty()) Orphans.erase(it);
  ForgetOrphan(*best);
  return best;
}

void Chain::DropOrphansOnMainChain() {
  for (auto it = Orphans.begin(); it != Orphans.end();) {
    if (MainHeightOf(it->first)) {
      std::vector<BlockPtr> kept;
      for (auto& o : it->second) {
        if (MainHeightOf(o->Hash)) {
          ForgetOrphan(*o);
        } else {
          kept.push_back(std::move(o));
        }
      }
      it->second = std::move(kept);
    }
    if (it->second.empty()) {
      it = Orphans.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace norv::chain
