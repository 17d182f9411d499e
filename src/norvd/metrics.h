// The node's counters for /metrics, and the handler that writes them with those of the chain, the
// HTTP server, the client and the process, in the Prometheus text format (version 0.0.4).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/metrics.h"
#include "base/result.h"
#include "http/message.h"
#include "http/server.h"

namespace norv::norvd {

struct NodeContext;
struct SyncContext;

// Why a transaction was refused, as the counters' "reason" label tells it: the chain's error kind
// ("invalid" for one without a kind of its own); "malformed" is for bodies that are no
// transaction.
std::string_view TxRefusalClass(const Error& e);

// Thread-safe: every member counts with atomics.
struct NodeMetrics {
  metrics::Counter blocks_mined;      // by this node (/mine or the mining loop)
  metrics::Counter blocks_accepted;   // posted to /submitBlock and taken onto the main chain
  metrics::Counter blocks_orphaned;   // posted and kept as orphans
  metrics::Counter blocks_duplicate;  // posted again within the seen-block window
  metrics::Counter blocks_malformed;  // posted bodies that are no block
  metrics::Counter blocks_invalid;    // refused by the rules
  metrics::Counter blocks_store_failed;
  metrics::Histogram block_acceptance;  // seconds in the chain's acceptance of a posted block
  metrics::Counter txs_submitted;       // admitted through /submitTx
  metrics::Counter txs_recovered;       // admitted from a peer's pool
  // Refused at /submitTx, by TxRefusalClass (index in kTxRefusalClasses).
  static constexpr std::string_view kTxRefusalClasses[] = {
      "malformed",        "invalid", "duplicate",       "fee_too_low", "mempool_full",
      "pointer_too_long", "too_old", "from_the_future", "rate_limited"};
  metrics::Counter txs_refused[std::size(kTxRefusalClasses)];

  // Counts a /submitBlock outcome: Ok, or the chain's error.
  void CountBlock(const Status& s);
  // Counts a /submitTx refusal by TxRefusalClass.
  void CountTxRefusal(std::string_view reason);
};

// Where /metrics finds the HTTP server: set once it exists (start-up makes the routes first).
using ServerRef = std::atomic<const http::Server*>;

// /metrics: the text format ("text/plain; version=0.0.4; charset=utf-8"). The chain: height, head
// time, target bits, pool, orphans, reorganisations and their depth; the book: peers by state,
// synchronisation tasks; this node's block and transaction counters and block-acceptance times;
// the server's requests, times and bytes; the client's requests and bytes to peers; the process's
// memory, descriptors, threads and CPU time.
http::Response HandleMetrics(const NodeContext& c, const ServerRef& server, const http::Request& r);

}  // namespace norv::norvd
