// The node as one object: it owns every part (the chain, the peer book, the HTTP server, the
// synchronisation tasks, discovery, relay, events, the mining loop, the writers) and every thread,
// and stops them in one written order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/file.h"
#include "base/result.h"
#include "base/thread_group.h"
#include "chain/chain.h"
#include "http/router.h"
#include "http/server.h"
#include "norvd/discovery.h"
#include "norvd/events.h"
#include "norvd/handlers.h"
#include "norvd/metrics.h"
#include "norvd/node.h"
#include "norvd/read_view.h"
#include "norvd/sync.h"

namespace norv::norvd {

// What a node is built from: the options of norvd's command line.
struct DaemonOptions {
  std::string datadir = "./data";
  std::string rpc = "127.0.0.1:8080";  // listen address; port 0 picks a free one
  std::string peer;
  std::string seeds;      // comma-separated
  std::string advertise;  // this node's own URL for its peers
  std::string key;        // miner key file; empty: DATADIR/miner.key
  bool mine = false;
  // Connections served at once (ConnectionCap of the descriptor limit); 0: no cap.
  size_t connection_cap = 0;
};

// The spec's peer book keeps the name Node; the process's node, which owns it, is the Daemon.
//
// Lifecycle: Open builds every part and listens (nothing runs yet); Start starts serving and the
// loops; Stop ends them in this order (doc/architecture.md, "Stopping"): stop taking requests,
// end the loops and the synchronisation tasks (requests in flight are abandoned, a change being
// committed finishes), write the pool file and flush the state writer, save the peers, release
// the data directory's lock. The destructor stops a node that was not stopped, then frees the
// parts in the reverse order of their making. Several daemons may run in one process, each on its
// own data directory.
//
// Thread safety: Open, Start and Stop on one thread (Stop never from a handler); the accessors
// from any thread while the daemon lives.
class Daemon {
 public:
  // Errors: the data directory's lock (held by another norvd), opening the chain, the key file,
  // listening; each names what failed.
  static Result<std::unique_ptr<Daemon>> Open(DaemonOptions options);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  void Start();
  // Idempotent. Logs "stopped" when done.
  void Stop();

  uint16_t port() const { return server_->port(); }
  // Where this node is reached on this machine ("http://127.0.0.1:PORT" for a node listening on
  // 127.0.0.1 or on every address).
  std::string BaseURL() const;
  chain::Chain& chain() { return *chain_; }
  Node& book() { return *book_; }
  const std::string& miner_address() const { return miner_addr_; }

 private:
  explicit Daemon(DaemonOptions options) : options_(std::move(options)) {}

  const DaemonOptions options_;
  std::string miner_addr_;
  // The parts, in the order they are made (and freed in reverse).
  std::optional<FileLock> lock_;
  std::unique_ptr<chain::Chain> chain_;
  std::unique_ptr<Node> book_;
  std::unique_ptr<SyncContext> sync_;
  std::shared_ptr<NodeMetrics> metrics_;
  std::unique_ptr<ViewPublisher> views_;
  std::unique_ptr<EventHub> events_;
  std::unique_ptr<NodeContext> ctx_;
  std::unique_ptr<AnnouncementChecks> announcements_;
  std::unique_ptr<http::Router> router_;
  std::unique_ptr<ServerRef> served_by_;
  std::unique_ptr<http::Server> server_;
  std::vector<std::pair<std::string, PeerOrigin>> startup_peers_;
  // The loops (the server's Run among them); the synchronisation tasks are sync_->tasks.
  ThreadGroup loops_;
  std::atomic<bool> admissions_done_{false};
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace norv::norvd
