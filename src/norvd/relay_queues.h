// Relay to peers, one queue per peer: a peer that answers slowly, or not at all, delays only its
// own relays.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/metrics.h"
#include "base/thread_annotations.h"
#include "http/client.h"

namespace norv::norvd {

// Posts blocks and transactions to peers. Each target has its own queue and at most one request
// in flight; a fixed set of workers takes the targets in turn, a target with a block waiting before
// any with transactions only, and within a target its blocks go before its transactions. Each
// request is bounded by the relay's own time-out (shorter than the client's), so a target that
// never answers holds one worker for at most that long per request, and the other workers go on
// serving every other target; a transaction that goes unanswered ends the target's queued
// transactions (its synchronisation task takes over this node's pool once it answers again). A
// target's transactions are bounded: past the bound the oldest are
// dropped (counted in `dropped_txs`), which is never counted against the target. Blocks are bounded
// too (a newer block makes older ones mostly moot): past kMaxBlocksPerTarget the oldest is dropped.
//
// The outcome of each request (taken or not) is reported through `outcome(target, ok)`, on the
// worker's thread with no lock held.
//
// Thread safety: every method may be called from any thread. mu_ is a leaf. Stop (and the
// destructor) drop what is queued, wait for the requests in flight and join the workers; nothing is
// relayed after it.
class RelayQueues {
 public:
  struct Options {
    size_t workers = 16;
    size_t max_txs_per_target = 1024;
    std::chrono::milliseconds timeout{10000};
  };
  using Outcome = std::function<void(const std::string& target, bool ok)>;
  using Payload = std::shared_ptr<const std::string>;

  RelayQueues(Options options, Outcome outcome);
  explicit RelayQueues(Outcome outcome) : RelayQueues(Options{}, std::move(outcome)) {}
  ~RelayQueues();
  RelayQueues(const RelayQueues&) = delete;
  RelayQueues& operator=(const RelayQueues&) = delete;

  // Queues the block's JSON for each target's /submitBlock (200 or 202 is taken).
  void QueueBlock(const std::vector<std::string>& targets, const Payload& block);
  // Queues transactions admitted together, in their order, for each target: one as a /submitTx,
  // several as one /submitTxs array (200 is taken), or, where the target answers /submitTxs with
  // 404 (it has none), as /submitTx posts one after another, each a request of its own in the
  // target's queue (each 2xx is taken).
  void QueueTxs(const std::vector<std::string>& targets, const std::vector<Payload>& txs);

  // Ends the workers (see the class comment). Idempotent.
  void Stop() EXCLUDES(mu_);

  // Transactions dropped from full queues.
  uint64_t dropped_txs() const { return dropped_txs_.Value(); }
  // Targets with something queued or in flight.
  size_t ActiveTargets() EXCLUDES(mu_);
  const http::Client& client() const { return client_; }

  // The largest number of blocks waiting for one target.
  static constexpr size_t kMaxBlocksPerTarget = 8;

 private:
  struct Item {
    enum class Kind { kBlock, kTx, kBatch };
    Kind kind = Kind::kTx;
    Payload body;                                     // kBlock, kTx
    std::shared_ptr<const std::vector<Payload>> txs;  // kBatch
    size_t TxCount() const { return kind == Kind::kBatch ? txs->size() : 1; }
  };
  struct Target {
    std::deque<Item> blocks;
    std::deque<Item> txs;
    size_t tx_count = 0;  // transactions in `txs`
    bool busy = false;    // a worker holds its request in flight
    bool queued = false;  // in ready_
  };

  void WorkLoop() EXCLUDES(mu_);
  void StartWorkers() REQUIRES(mu_);
  void MakeReady(const std::string& target, Target& t) REQUIRES(mu_);
  void PushTxs(const std::string& target, Item item) REQUIRES(mu_);
  enum class Sent { kTaken, kRefused, kNoAnswer, kRequeued };
  // Makes the item's request to the target and says how it went. A batch refused with 404 is put
  // back as single transactions at the head of the target's queue instead (kRequeued: nothing is
  // reported).
  Sent Send(const std::string& target, const Item& item) EXCLUDES(mu_);

  const Options options_;
  const Outcome outcome_;
  const http::Client client_;
  metrics::Counter dropped_txs_;
  Mutex mu_;
  std::condition_variable_any wake_;
  std::map<std::string, Target> targets_ GUARDED_BY(mu_);
  // Targets with work and no request in flight, in the order they became ready.
  std::deque<std::string> ready_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> workers_ GUARDED_BY(mu_);
};

}  // namespace norv::norvd
