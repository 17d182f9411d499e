#include "norvd/startup.h"

#include <fmt/format.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/file.h"
#include "base/log.h"
#include "base/options.h"
#include "base/strings.h"
#include "base/thread_annotations.h"
#include "chain/chain.h"
#include "http/address.h"
#include "http/router.h"
#include "http/server.h"
#include "norvd/daemon.h"
#include "norvd/discovery.h"
#include "norvd/events.h"
#include "norvd/explorer.h"
#include "norvd/handlers.h"
#include "norvd/help.h"
#include "norvd/mining_loop.h"
#include "norvd/node.h"
#include "norvd/node_config.h"
#include "norvd/relay.h"
#include "norvd/send.h"
#include "norvd/sync.h"
#include "norvd/version.h"

namespace norv::norvd {

Result<core::KeyPair> loadOrCreateMinerKey(const std::string& keyPath) {
  if (!PathExists(keyPath)) {
    NORV_ASSIGN_OR_RETURN(auto kp, core::Generate());
    NORV_RETURN_IF_ERROR(core::SavePrivateKey(keyPath, kp.Priv));
    return kp;
  }
  auto kp = core::LoadPrivateKey(keyPath);
  // File-system errors name the file already; a bad content must too.
  if (!kp.ok() && kp.error().message().find(keyPath) == std::string::npos) {
    return kp.error().Annotate(keyPath);
  }
  return kp;
}

size_t ConnectionCap(size_t descriptor_limit) {
  size_t reserve = std::max<size_t>(descriptor_limit / 4, 64);
  return descriptor_limit > 2 * reserve ? descriptor_limit - reserve : descriptor_limit / 2;
}

size_t RaiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  // An unlimited hard limit counts as a large finite one.
  return lim.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : static_cast<size_t>(lim.rlim_cur);
}

size_t HttpWorkerThreads(unsigned cores) { return std::max<size_t>(4, size_t{2} * cores); }

void RemoveStaleTempFiles(const std::string& datadir) {
  // Whole-file writes go through "<name>.tmp" and a rename; a crash can leave the temporary file.
  auto remove = [](const std::string& path) {
    if (RemoveFile(path).ok()) log::Logf("removed stale temporary file {}", path);
  };
  for (const char* name : {"state.json.tmp", "peers.json.tmp"}) {
    std::string path = JoinPath(datadir, name);
    if (PathExists(path)) remove(path);
  }
  std::string blocks = JoinPath(datadir, "blocks");
  auto entries = ListDir(blocks);
  if (!entries.ok()) return;
  for (const auto& e : *entries) {
    if (!e.is_dir && e.name.ends_with(".json.tmp")) remove(JoinPath(blocks, e.name));
  }
}

Status CheckAdvertisedURL(std::string_view advertise) {
  std::string url = normalizePeer(advertise);
  if (url.empty()) return Ok();
  auto refuse = [&advertise] {
    return Error(fmt::format("invalid -advertise {}: not an http(s) URL", Quote(advertise)));
  };
  // Letters, digits and the characters a URL may hold (RFC 3986), nothing else: no spaces, quotes
  // or control characters, which every peer and the help page would otherwise carry on.
  constexpr std::string_view kUrlPunctuation = "-._~:/?#[]@!$&'()*+,;=%";
  for (char c : url) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kUrlPunctuation.find(c) == std::string_view::npos) return refuse();
  }
  // The authority: a host, and a port from 1 to 65535 when one is written.
  std::string_view rest = url;
  rest.remove_prefix(rest.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  auto cut = http::CutHost(rest);
  std::string_view host = cut ? cut->host : rest;
  std::string_view port = cut ? cut->rest : std::string_view();
  if (host.empty() || host.find('@') != std::string_view::npos) return refuse();
  if (!port.empty()) {
    if (port.front() != ':') return refuse();
    port.remove_prefix(1);
    uint64_t value = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || (value = value * 10 + static_cast<uint64_t>(c - '0')) > 65535) {
        return refuse();
      }
    }
    if (value == 0) return refuse();
  }
  return Ok();
}

void AdmitStartupPeers(SyncContext& sync,
                       const std::vector<std::pair<std::string, PeerOrigin>>& peers) {
  std::atomic<size_t> next{0};
  auto work = [&sync, &peers, &next] {
    for (size_t i; (i = next.fetch_add(1)) < peers.size();) {
      startSync(sync, peers[i].first, peers[i].second);
    }
  };
  std::vector<std::thread> workers;
  for (size_t i = 0; i < std::min(kStartupChecksAtOnce, peers.size()); ++i) {
    workers.emplace_back(work);
  }
  for (auto& w : workers) w.join();
}

void RegisterHandlers(http::Router& router, NodeContext& c, SyncContext& sync,
                      const ServerRef& server, AnnouncementChecks& announcements) {
  using http::Request;
  using http::RouteOptions;
  // Answers that never wait (from the published view, from nothing that changes, or from the
  // peer book under its short locks): on the I/O threads.
  const RouteOptions io{.on_io_thread = true};
  // Each route names the methods it answers where the interface gives them (the router answers
  // any other 405 before the handler runs); a route that names none takes every method, as the
  // interface's routes without a method do, or decides for itself (/addPeer refuses another
  // host 403 whatever its method).
  const RouteOptions io_get{.on_io_thread = true, .methods = "GET"};
  const RouteOptions get{.methods = "GET"};
  registerHelpHandlers(router, c.node.selfBase);
  router.Handle("/mempool", [&c](const Request& r) { return HandleMempool(c, r); });
  router.Handle(
      "/mempool/raw", [&c](const Request& r) { return HandleMempoolRaw(c, r); }, get);
  router.Handle("/tx", [&c](const Request& r) { return HandleTx(c, r); });
  router.Handle("/proof", [&c](const Request& r) { return HandleProof(c, r); });
  router.Handle("/proofs", [&c](const Request& r) { return HandleProofs(c, r); });
  router.Handle(
      "/status", [&c](const Request& r) { return HandleStatus(c, r); }, io);
  router.Handle(
      "/version", [](const Request& r) { return HandleVersion(r); }, io_get);
  router.Handle(
      "/network", [&c](const Request& r) { return HandleNetwork(c, r); }, io);
  router.Handle(
      "/stats", [&c](const Request& r) { return HandleStats(c, r); }, io);
  router.Handle(
      "/health", [](const Request& r) { return HandleHealth(r); }, io_get);
  router.Handle(
      "/whoami", [&c](const Request& r) { return HandleWhoami(c, r); }, io);
  router.Handle(
      "/submitBlock", [&c](const Request& r) { return HandleSubmitBlock(c, r); },
      RouteOptions{.body_limit = kSubmitBlockLimit, .methods = "POST"});
  router.Handle(
      "/addPeer",
      [&sync, &announcements](const Request& r) { return HandleAddPeer(sync, r, &announcements); },
      RouteOptions{.body_limit = kAddPeerLimit, .slow = true});
  router.Handle(
      "/sync", [&c, &sync](const Request& r) { return HandleSync(c, *sync.progress, r); }, io);
  router.Handle("/metrics",
                [&c, &server](const Request& r) { return HandleMetrics(c, server, r); });
  // The book's locks are held only to copy an entry or the list, never across a request or a
  // file write, so the list is answered where it was asked.
  router.Handle(
      "/peers", [&c](const Request& r) { return HandlePeers(c.node, r); }, io);
  router.Handle(
      "/addr", [&c](const Request& r) { return HandlePeers(c.node, r); }, io);
  router.Handle(
      "/head", [&c](const Request& r) { return HandleHead(c, r); }, io);
  router.Handle("/block", [&c](const Request& r) { return HandleBlock(c, r); });
  router.Handle(
      "/blocks", [&c](const Request& r) { return HandleBlocks(c, r); }, io);
  router.Handle("/balance", [&c](const Request& r) { return HandleBalance(c, r); });
  router.Handle("/address", [&c](const Request& r) { return HandleAddress(c, r); });
  router.Handle(
      "/history", [&c](const Request& r) { return HandleHistory(c, r); }, get);
  router.Handle(
      "/submitTx", [&c](const Request& r) { return HandleSubmitTx(c, r); },
      RouteOptions{.body_limit = kSubmitTxLimit, .methods = "POST"});
  router.Handle(
      "/submitTxs", [&c](const Request& r) { return HandleSubmitTxs(c, r); },
      RouteOptions{.body_limit = kSubmitTxsLimit, .methods = "POST"});
  router.Handle(
      "/mine", [&c](const Request& r) { return HandleMine(c, r); }, RouteOptions{.slow = true});
  router.Handle(
      "/events", [&c](const Request& r) { return c.events->Handle(c.ch, r); }, get);
  router.Handle("/chart", [&c](const Request& r) { return HandleChart(c, r); });
}

namespace {

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread it starts later, and
// watches for them on a thread of its own: the first logs one line and sets `requested`; a second,
// while the node stops, ends the process at once (what was committed is on disk already: every
// file is written aside and renamed into place).
class SignalWatch {
 public:
  SignalWatch() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this] { Watch(); });
  }
  ~SignalWatch() {
    done_.store(true);
    thread_.join();
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  Stopper requested;

 private:
  void Watch() {
    const timespec tick{0, 200'000'000};
    while (!done_.load()) {
      int sig = sigtimedwait(&set_, nullptr, &tick);
      if (sig < 0) continue;
      const char* name = sig == SIGINT ? "SIGINT" : "SIGTERM";
      if (!requested.stopped()) {
        log::Logf("received {}, shutting down", name);
        requested.Stop();
        continue;
      }
      log::Logf("received {} again, exiting at once", name);
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }

  sigset_t set_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

int Main(const std::vector<std::string>& argv) {
  FlagSet flags(argv.empty() ? "norvd" : argv[0]);
  std::string* datadir = flags.String("datadir", "./data", "data directory");
  std::string* rpc = flags.String("rpc", "127.0.0.1:8080", "rpc listen addr");
  std::string* peer = flags.String("peer", "", "peer base url (example: http://127.0.0.1:8080)");
  std::string* seeds = flags.String("seeds", "", "comma-separated seed peers");
  std::string* advertise = flags.String("advertise", "", "public/reachable peer URL to advertise");
  bool* mine = flags.Bool("mine", false, "enable mining");
  bool* version = flags.Bool("version", false, "print Norv version and exit");
  std::string* key = flags.String("key", "", "miner private key path (default: datadir/miner.key)");
  std::string* sendto = flags.String("sendto", "", "send Norv to address (one-shot mode)");
  uint64_t* amount = flags.Uint("amount", 0, "amount in base units (1 NORV = 100000000)");
  uint64_t* fee = flags.Uint("fee", 0, "fee in base units");
  // The command line, then the configuration file under it (node_config.h).
  ParseNodeOptionsOrExit(
      flags, std::vector<std::string>(argv.begin() + (argv.empty() ? 0 : 1), argv.end()));

  if (*version) {
    std::printf("norvd %s\n", kVersion);
    return 0;
  }
  if (!TrimSpace(*sendto).empty()) {
    runSendMode(*datadir, *rpc, *key, *sendto, *amount, *fee);
    return 0;
  }

  // Large blocks (answers, decoded blocks) come from their own mappings and go back to the system
  // when freed: with glibc's adaptive threshold they would be kept in the heap after a burst of
  // large answers (measured: 248 MiB kept after twenty 28 MB answers, 83 MiB with this).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);

  SignalWatch signals;
  DaemonOptions options{*datadir,   *rpc, *peer, *seeds,
                        *advertise, *key, *mine, ConnectionCap(RaiseDescriptorLimit())};
  auto daemon = Daemon::Open(std::move(options));
  if (!daemon.ok()) log::FatalLine(daemon.error().message());
  if (!signals.requested.stopped()) {
    (*daemon)->Start();
    while (!signals.requested.WaitFor(std::chrono::hours(1))) {
    }
  }
  (*daemon)->Stop();
  daemon->reset();
  std::fflush(nullptr);
  return 0;
}

}  // namespace norv::norvd
