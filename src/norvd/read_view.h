// The read view: what /status, /stats, /network, /head and /blocks show, prepared whole after
// every change of the chain, the pool or the peer book and published atomically. A reader takes
// one view and answers from it alone, so it never waits for a lock, never sees half of a
// reorganisation, and its answer was encoded once for every reader of the same view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "chain/chain.h"
#include "norvd/node.h"

namespace norv::norvd {

// /blocks: rows when no limit is given, and the most rows any limit gives.
inline constexpr size_t kBlocksDefaultLimit = 20;
inline constexpr size_t kBlocksMaxLimit = 100;

// The entity tag of a /head answer for the head with this hash: its hex, quoted.
std::string HeadEtag(std::span<const uint8_t> hash);

// What a view shows of the main chain: fixed by its head block, shared by the views that follow
// while the head stays.
struct ChainView {
  chain::BlockPtr head;  // nullptr only for a chain without blocks
  // The answer bodies (JSON and a line feed) of /network and /blocks without a limit.
  std::shared_ptr<const std::string> network;
  std::shared_ptr<const std::string> blocks_default;
  // The /head answer's entity tag: the head's hash in hex, quoted.
  std::string head_etag;
  // The /blocks rows of the newest blocks (at most kBlocksMaxLimit), newest first, joined by
  // commas; row_ends[i] is where row i ends in rows.
  std::string rows;
  std::vector<size_t> row_ends;

  // The /blocks answer body for `limit` rows (1 to kBlocksMaxLimit).
  std::string BlocksBody(size_t limit) const;
  // The /head answer body, encoded when first asked for: a node taking blocks faster than
  // anyone reads its head never encodes them, and a poll answered 304 never needs it.
  std::shared_ptr<const std::string> HeadBlock() const;

 private:
  mutable std::once_flag head_block_once_;
  mutable std::shared_ptr<const std::string> head_block_;
};

// One published view. Never changed once published.
struct ReadView {
  std::shared_ptr<const ChainView> chain;
  size_t mempool = 0;  // pool length
  size_t peers = 0;    // the peer book's entries that count as peers (Node::PeerCount)
  // The answer bodies of /status and /stats.
  std::shared_ptr<const std::string> status;
  std::shared_ptr<const std::string> stats;
};

// The fixed facts the view shows beside the chain and the book.
struct ViewSettings {
  std::string selfBase;
  std::string minerAddr;
  int64_t block_time_sec = 0;
};

// Builds and publishes the views.
//
// Thread safety: Current may be called from any thread; it waits at most for another thread's copy
// or swap of the published pointer, never for a view being built or for a chain or book lock.
// Refresh may be called
// from any thread holding no chain and no peer-book lock; it serialises on its own mutex, which is
// taken before the peer book's peersMu and before the chain's mu (each taken shared or alone,
// never together). Views are published in the order of their snapshots, so a view is never
// replaced by an older one.
class ViewPublisher {
 public:
  // Builds the first view. The chain and the book must outlive the publisher.
  ViewPublisher(const chain::Chain& ch, Node& node, ViewSettings settings);

  ViewPublisher(const ViewPublisher&) = delete;
  ViewPublisher& operator=(const ViewPublisher&) = delete;

  // The view now published; never null.
  std::shared_ptr<const ReadView> Current() const EXCLUDES(view_mu_) {
    MutexLock lock(view_mu_);
    return view_;
  }

  // Publishes a view of the chain, the pool and the book as they are now, unless the current one
  // shows them already. Every change completed before the call is in the view published when it
  // returns.
  void Refresh() EXCLUDES(mu_);

 private:
  std::shared_ptr<const ChainView> BuildChainView(const chain::Chain::Tip& tip) const;

  const chain::Chain& ch_;
  Node& node_;
  const ViewSettings settings_;
  Mutex mu_;  // serialises Refresh, so that views are published in order
  // Guards the published pointer alone, for a copy or a swap of it. (libstdc++ 12's
  // std::atomic<std::shared_ptr> releases its internal lock after a load with a relaxed operation,
  // so a load and the next store are not ordered: ThreadSanitizer reports it under load.)
  mutable Mutex view_mu_;
  std::shared_ptr<const ReadView> view_ GUARDED_BY(view_mu_);
};

}  // namespace norv::norvd
