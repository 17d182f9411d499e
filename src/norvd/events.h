// GET /events: a stream of server-sent events for explorers and wallets. "block" for each block
// that joins the main chain (in height order), "reorg" when the main chain switches branch (with
// how many blocks it gave up), and "tx" for each transaction admitted to the pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/metrics.h"
#include "base/stopper.h"
#include "base/thread_annotations.h"
#include "chain/chain.h"
#include "core/types.h"
#include "http/event_stream.h"
#include "http/message.h"

namespace norv::norvd {

// Streams open at once; one more is refused 503 "too many event streams".
inline constexpr size_t kMaxEventClients = 64;
// Streams open at once to one client address (a browser opens at most six connections to a host,
// and an explorer tab one stream), so that one client cannot hold every slot.
inline constexpr size_t kMaxEventClientsPerAddress = 8;
// Text waiting for one client; past it the client is dropped (an EventSource reconnects).
inline constexpr size_t kMaxEventBacklog = 256 << 10;
// A comment line on every stream this often, so that proxies keep it open and a client that went
// away is found.
inline constexpr auto kEventKeepAlive = std::chrono::seconds(15);
// Main-chain blocks remembered to find where a new branch left the old one.
inline constexpr size_t kEventChainMemory = 1000;

// Thread safety: every method may be called from any thread; mu_ is a leaf lock (the chain's
// read operations are called before it is taken).
class EventHub {
 public:
  EventHub(size_t max_clients = kMaxEventClients, size_t max_backlog = kMaxEventBacklog,
           size_t max_per_address = kMaxEventClientsPerAddress);

  // GET /events: the stream, starting with "retry: 3000" and a "hello" event holding the head
  // ({"height", "hash"}), or 503 "too many event streams" past the bound in all or for the
  // request's address. HEAD answers the same header and holds no stream.
  http::Response Handle(const chain::Chain& ch, const http::Request& r) EXCLUDES(mu_);

  // After a change of the chain or the pool (the chain's change hook): "reorg" when the head left
  // the branch it was on ({"depth", "fork_height", "old_head", "new_head"}), then "block" for each
  // main-chain block above what was known ({"height", "hash", "prev", "time", "txs",
  // "target_bits", "mempool"}).
  void OnChainChange(const chain::Chain& ch) EXCLUDES(mu_);
  // A transaction admitted to the pool: "tx" with the pool row of /mempool.
  void OnTxAdmitted(const core::Transaction& tx) EXCLUDES(mu_);
  // A comment line to every stream (the keep-alive loop calls it every kEventKeepAlive).
  void KeepAlive() EXCLUDES(mu_);
  // KeepAlive every kEventKeepAlive until `stop`.
  void KeepAliveLoop(const Stopper& stop);

  // For /metrics.
  size_t Clients() EXCLUDES(mu_);
  metrics::Counter sent;     // events written to streams (one per stream)
  metrics::Counter dropped;  // streams dropped for a full backlog
  metrics::Counter refused;  // streams refused past the client bound

 private:
  // Pushes text to every stream, forgetting the ended ones.
  void Broadcast(std::string_view text, bool counts) REQUIRES(mu_);

  // Forgets the streams that ended (their connection closed or stalled, or they overflowed).
  void ForgetEnded() REQUIRES(mu_);

  const size_t max_clients_;
  const size_t max_backlog_;
  const size_t max_per_address_;
  Mutex mu_;
  struct Client {
    std::shared_ptr<http::EventStream> stream;
    std::string address;  // the client's IP address
  };
  std::vector<Client> streams_ GUARDED_BY(mu_);
  // Remembers the main chain of the tip (while streams are open).
  void Remember(const chain::Chain::Tip& tip) REQUIRES(mu_);

  // The newest main-chain blocks as last told, oldest first: (height, hash); empty while no
  // stream is open.
  std::deque<std::pair<uint64_t, Bytes>> chain_ GUARDED_BY(mu_);
  chain::BlockPtr known_head_ GUARDED_BY(mu_);
};

// One event in the text/event-stream form: "event: NAME\ndata: JSON\n\n".
std::string EventText(std::string_view name, std::string_view json);

}  // namespace norv::norvd
