// The node's parts built, started and stopped in order.
#include "norvd/daemon.h"

#include <fmt/format.h>
#include <malloc.h>

#include <thread>

#include "base/cores.h"
#include "base/log.h"
#include "base/strings.h"
#include "http/address.h"
#include "norvd/explorer.h"
#include "norvd/mining_loop.h"
#include "norvd/progress.h"
#include "norvd/relay.h"
#include "norvd/startup.h"

namespace norv::norvd {

Result<std::unique_ptr<Daemon>> Daemon::Open(DaemonOptions options) {
  std::unique_ptr<Daemon> d(new Daemon(std::move(options)));
  const DaemonOptions& o = d->options_;
  NORV_RETURN_IF_ERROR(CheckAdvertisedURL(o.advertise));

  // One node per data directory: a second one would write the same block files as the first. The
  // lock is taken before anything in the directory is read or written.
  if (Status made = MkdirAll(o.datadir, 0755); !made.ok()) {
    return made.error().Annotate(fmt::format("data directory {}", o.datadir));
  }
  const std::string lock_path = JoinPath(o.datadir, ".lock");
  auto lock = FileLock::Take(lock_path);
  if (!lock.ok() && lock.error().Is(kLockHeld)) {
    return Error(fmt::format("data directory {} is in use by another norvd (it holds {})",
                             o.datadir, lock_path));
  }
  if (!lock.ok()) return lock.error();
  d->lock_.emplace(std::move(lock).value());
  RemoveStaleTempFiles(o.datadir);

  const chain::Config builtin = chain::BuiltinConfig(o.datadir);
  NORV_ASSIGN_OR_RETURN(d->chain_, chain::NewChain(builtin));
  chain::Chain& ch = *d->chain_;
  // Opening decoded every block file, a window at a time, and dropped the old blocks' bodies:
  // the heap pages those left free go back to the system before the node serves.
  malloc_trim(0);
  const std::string key_path = o.key.empty() ? JoinPath(o.datadir, "miner.key") : o.key;
  NORV_ASSIGN_OR_RETURN(const core::KeyPair kp, loadOrCreateMinerKey(key_path));
  d->miner_addr_ = core::AddressFromPub(kp.Pub);
  log::Logf("miner key: {}", key_path);
  log::Logf("miner address: {}", d->miner_addr_);
  log::Logf("head height: {}", ch.Height());

  d->book_ = std::make_unique<Node>(o.datadir, o.advertise);
  Node& node = *d->book_;
  d->sync_.reset(new SyncContext{ch, node, o.rpc});
  SyncContext& sync = *d->sync_;
  d->metrics_ = std::make_shared<NodeMetrics>();
  // The read view follows every change from here on: each writer brings it up to date before its
  // operation returns, so an answered change is in the view any later request reads.
  d->views_ = std::make_unique<ViewPublisher>(
      ch, node, ViewSettings{node.selfBase, d->miner_addr_, builtin.BlockTimeSec});
  d->events_ = std::make_unique<EventHub>();
  ViewPublisher& views = *d->views_;
  EventHub& events = *d->events_;
  ch.SetChangeHook(
      [&views, &events, &ch, logged_drops = std::make_shared<std::atomic<uint64_t>>(0)] {
        views.Refresh();
        events.OnChainChange(ch);
        const uint64_t dropped = ch.PoolDroppedOnSwitch();
        if (uint64_t before = logged_drops->exchange(dropped); dropped > before) {
          log::Logf(
              "[mempool] dropped {} pending transactions: no room in the pool after a switch of "
              "branch gave back the abandoned blocks' transactions",
              dropped - before);
        }
      });
  node.SetPeersChangedHook([&views] { views.Refresh(); });
  NodeMetrics& node_metrics = *d->metrics_;
  d->ctx_.reset(new NodeContext{
      ch, node, views, d->miner_addr_, builtin,
      // Every block this node mines (/mine and the mining loop) is relayed through here.
      [&node, &node_metrics](const chain::BlockPtr& b) {
        node_metrics.blocks_mined.Add();
        return broadcastBlock(node, b);
      },
      [&node](const std::shared_ptr<const std::string>& tx) { return RelayTx(node, tx); },
      d->metrics_});
  NodeContext& ctx = *d->ctx_;
  ctx.relay_txs = [&node](std::vector<std::shared_ptr<const std::string>> txs) {
    return RelayTxBatch(node, std::move(txs));
  };
  sync.metrics = d->metrics_;
  ctx.events = &events;
  sync.events = &events;
  d->announcements_ =
      std::make_unique<AnnouncementChecks>([&sync](const std::string& peer, PeerOrigin origin) {
        startSync(sync, peer, std::move(origin));
      });
  d->router_ = std::make_unique<http::Router>();
  d->served_by_ = std::make_unique<ServerRef>(nullptr);
  RegisterHandlers(*d->router_, ctx, sync, *d->served_by_, *d->announcements_);
  registerExplorerHandlers(*d->router_);

  // The peers to admit: -peer and -seeds first, as named, then the saved ones (each checked with
  // a short time-out: many may have gone away).
  if (!o.peer.empty()) d->startup_peers_.emplace_back(o.peer, PeerOrigin{});
  for (const auto& part : Split(o.seeds, ',')) {
    std::string_view s = TrimSpace(part);
    if (!s.empty()) d->startup_peers_.emplace_back(std::string(s), PeerOrigin{});
  }
  for (auto& p : node.loadPeers()) {
    d->startup_peers_.emplace_back(std::move(p), PeerOrigin{PeerOrigin::Kind::kFile, "", ""});
  }
  for (const auto& [p, origin] : d->startup_peers_) {
    if (origin.named() && !normalizePeer(p).empty()) sync.seeds.push_back(normalizePeer(p));
  }

  http::ServerOptions server_options;
  server_options.max_connections = o.connection_cap;
  server_options.max_held_bytes = kMaxHeldBytes;
  server_options.worker_threads = HttpWorkerThreads(CoreCount());
  d->server_ = std::make_unique<http::Server>(*d->router_, server_options);
  *d->served_by_ = d->server_.get();
  log::Logf("rpc listening on http://{}", o.rpc);
  NORV_RETURN_IF_ERROR(d->server_->Listen(o.rpc));
  if (auto cut = http::CutHost(o.rpc); cut && cut->rest == ":0") {
    // A port the system picked: the synchronisation tasks post to this node where it listens.
    const std::string host =
        cut->bracketed ? fmt::format("[{}]", cut->host) : std::string(cut->host);
    sync.rpc_addr = fmt::format("{}:{}", host, d->server_->port());
  }

  // Once nothing else can fail: the pool as the last stop left it, admitted again under the pool's
  // rules.
  auto restored = d->chain_->RestorePoolFile();
  if (!restored.ok()) {
    log::Logf("[mempool] pool file not restored: {}", restored.error().message());
  } else if (!restored->set_aside.empty()) {
    log::Logf("[mempool] pool file did not decode; set aside as {}", restored->set_aside);
  } else if (restored->saved > 0) {
    log::Logf("[mempool] restored {} pending transactions of {} saved ({} no longer apply)",
              restored->admitted, restored->saved, restored->saved - restored->admitted);
  }

  return d;
}

std::string Daemon::BaseURL() const { return LocalBaseURL(sync_->rpc_addr); }

void Daemon::Start() {
  if (started_ || stopped_) return;
  started_ = true;
  SyncContext& sync = *sync_;
  Node& node = *book_;
  loops_.Spawn([this] {
    Status served = server_->Run();
    if (!served.ok()) log::Logf("http server: {}", served.error().message());
  });
  // Discovery and announcements start at once; the start-up peers are checked beside serving, so
  // no peer can keep the node from answering. The book is saved by its loop (and on a stop) only
  // once every saved peer had its check, so that a stop meanwhile keeps the file as it was.
  loops_.Spawn([&sync] { discoveryLoop(sync); });
  loops_.Spawn([&node, &sync] { announceLoop(node, sync.stop); });
  loops_.Spawn([this, &sync, &node] {
    AdmitStartupPeers(sync, startup_peers_);
    if (sync.stop.stopped()) return;
    admissions_done_.store(true);
    node.peerSaveLoop(sync.stop);
  });
  loops_.Spawn([this, &sync] {
    ProgressLoop(
        *sync.progress,
        [this] {
          const chain::BlockPtr head = views_->Current()->chain->head;  // a copy: the view may go
          return head ? head->Height : 0;
        },
        sync.stop);
  });
  loops_.Spawn([this, &sync] { events_->KeepAliveLoop(sync.stop); });
  if (options_.mine) {
    loops_.Spawn([this, &sync] {
      miningLoop(chain::BuiltinConfig(options_.datadir), *chain_, miner_addr_, ctx_->broadcastBlock,
                 sync.stop);
    });
  }
}

void Daemon::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // 1. No more requests: the listener and the connections go; handlers running finish (a change
  //    being committed among them), their waits cut short by the steps below.
  server_->Stop();
  // 2. The loops and the synchronisation tasks: told to stop, their requests in flight abandoned,
  //    the nonce search ended, then joined.
  sync_->stop.Stop();
  chain_->StopMining();
  book_->client.Cancel();
  book_->saved_peer_client.Cancel();
  announcements_->Stop();
  book_->relay.Stop();
  loops_.JoinAll();
  sync_->tasks.JoinAll();
  server_.reset();  // waits for the handlers still running
  *served_by_ = nullptr;
  // 3. The pool file, then the state file brought up to date.
  const size_t pending = chain_->MempoolLen();
  if (Status saved = chain_->SavePoolFile(); !saved.ok()) {
    log::Logf("[mempool] pool file not written: {}", saved.error().message());
  } else if (pending > 0) {
    log::Logf("[mempool] saved {} pending transactions for the next start", pending);
  }
  if (Status synced = chain_->SyncStateFile(); !synced.ok()) {
    log::Logf("state file not written: {}", synced.error().message());
  }
  // 4. The peers, once every saved peer had its check (see Start).
  if (admissions_done_.load()) book_->Close();
  // 5. The data directory is free for another node.
  lock_.reset();
  log::Logf("stopped");
}

Daemon::~Daemon() {
  // A daemon whose Open failed was never started: its parts are only freed.
  if (started_) Stop();
}

}  // namespace norv::norvd
