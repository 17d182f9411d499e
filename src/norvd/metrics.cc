/*
 * Counts how submitted blocks and transactions fare and writes these and other figures of the node
 * as one page in the Prometheus text format. CountBlock sorts a block's result into a counter,
 * TxRefusalClass gives a refusal its class name, and CountTxRefusal finds the counter for such a
 * name. HandleMetrics reads the counters, the published view, the peer book, the client's traffic
 * and /proc when asked. It reads them one after another, without a lock of its own around the
 * whole, so figures from different sources may be moments apart.
 */
#include "norvd/metrics.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

#include "base/file.h"
#include "base/strings.h"
#include "chain/chain.h"
#include "norvd/events.h"
#include "norvd/handlers.h"
#include "norvd/sync.h"

namespace norv::norvd {
namespace {

// A "Name:   value" figure of /proc/self/status (VmRSS and VmSize in KiB, Threads); 0 when absent.
uint64_t StatusFigure(std::string_view status, std::string_view name) {
  for (std::string_view line : Split(status, '\n')) {
    // The colon must follow the name directly, so a longer name with the same start does not
    // match. starts_with is tested first, which keeps the position within the line; on a line that
    // ends with the name, substr gives an empty string and the line is skipped.
    if (!line.starts_with(name) || line.substr(name.size(), 1) != ":") continue;
    uint64_t value = 0;
    // Blanks before the number are passed over: "VmRSS:   5120 kB" gives 5120 and stops at the k.
    // The caller multiplies by 1024, which makes 5242880 bytes.
    for (char ch : line.substr(name.size() + 1)) {
      if (ch >= '0' && ch <= '9') value = value * 10 + static_cast<uint64_t>(ch - '0');
      if (ch == 'k') break;  // the unit
    }
    return value;
  }
  return 0;
}

// Adds user and system time of the whole process, all threads included; 2 s and 500000 us become
// 2.5. A failed call gives 0.
double ProcessCpuSeconds() {
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Set once with the program's globals, not at the first request, so each answer reports the same
// start time. It is wall-clock time because the metric counts from the Unix epoch.
const auto kProcessStart = std::chrono::system_clock::now();

}  // namespace

// An error not listed here becomes "invalid", so a new kind of chain refusal is counted there
// until it gets a line. The names must match those in kTxRefusalClasses, or CountTxRefusal takes
// its fallback.
std::string_view TxRefusalClass(const Error& e) {
  if (e.Is(chain::kTxDuplicate)) return "duplicate";
  if (e.Is(chain::kTxFeeTooLow)) return "fee_too_low";
  if (e.Is(chain::kTxMempoolFull)) return "mempool_full";
  if (e.Is(chain::kTxPointerTooLong)) return "pointer_too_long";
  if (e.Is(chain::kTxTooOld)) return "too_old";
  if (e.Is(chain::kTxFromFuture)) return "from_the_future";
  if (e.Is(chain::kTxRateLimited)) return "rate_limited";
  return "invalid";
}

// A block kept as an orphan and a failed store also arrive as errors, so they are picked out
// before the rest is called invalid. The duplicate and malformed counters are not touched here:
// Status results alone are sorted.
void NodeMetrics::CountBlock(const Status& s) {
  if (s.ok()) {
    blocks_accepted.Add();
  } else if (s.error().Is(chain::kStoredOrphan)) {
    blocks_orphaned.Add();
  } else if (s.error().Is(chain::kStoreFailed)) {
    blocks_store_failed.Add();
  } else {
    blocks_invalid.Add();
  }
}

void NodeMetrics::CountTxRefusal(std::string_view reason) {
  auto* end = std::end(kTxRefusalClasses);
  auto* it = std::find(std::begin(kTxRefusalClasses), end, reason);
  // The position of the name is also the index of its counter, so the class list and txs_refused
  // must keep the same order. An unknown reason goes to index 1 instead of past the end;
  // reordering the list would move that fallback to another class.
  txs_refused[it != end ? it - std::begin(kTxRefusalClasses) : 1].Add();
}

http::Response HandleMetrics(const NodeContext& c, const ServerRef& server, const http::Request&) {
  metrics::TextWriter w;
  // Taken once, so height, time, target bits and pool size describe the same published state.
  // `head` refers into the view, which must stay alive while it is used. Without a head the block
  // figures are 0.
  const auto view = c.views.Current();
  const auto& head = view->chain->head;
  w.Family("norv_chain_height", "gauge", "Height of the main chain's head.")
      .Sample("norv_chain_height", {}, head ? head->Height : uint64_t{0});
  w.Family("norv_chain_head_time_seconds", "gauge", "The head block's time, in Unix seconds.")
      .Sample("norv_chain_head_time_seconds", {},
              static_cast<double>(head ? head->TimeUTC : int64_t{0}));
  w.Family("norv_chain_target_bits", "gauge", "Leading zero bits the head block's hash needed.")
      .Sample("norv_chain_target_bits", {}, uint64_t{head ? head->TargetBits : 0u});
  w.Family("norv_mempool_transactions", "gauge", "Transactions waiting in the pool.")
      .Sample("norv_mempool_transactions", {}, uint64_t{view->mempool});
  w.Family("norv_orphan_blocks", "gauge", "Blocks held in the orphan pool.")
      .Sample("norv_orphan_blocks", {}, uint64_t{c.ch.OrphanPoolLen()});
  // One reading serves both families, so the total agrees with the histogram's own count.
  auto reorgs = c.ch.ReorgDepths();
  w.Family("norv_reorganisations_total", "counter", "Switches of the main chain to another branch.")
      .Sample("norv_reorganisations_total", {}, reorgs.count);
  w.Family("norv_reorganisation_depth_blocks", "histogram",
           "Main-chain blocks each reorganisation replaced.")
      .Samples("norv_reorganisation_depth_blocks", {}, reorgs);

  const size_t peers = c.node.PeerCount();
  // The book can change between the two calls. If 3 peers are counted and a fourth is then added,
  // 4 may be usable; the minimum makes that 3, so banned is 0 and the unsigned subtraction below
  // cannot wrap.
  const size_t usable = std::min(peers, c.node.UsablePeers().size());
  w.Family("norv_peers", "gauge", "Peers in the book, by state.")
      .Sample("norv_peers", {{"state", "usable"}}, uint64_t{usable})
      .Sample("norv_peers", {{"state", "banned"}}, uint64_t{peers - usable});
  w.Family("norv_sync_tasks", "gauge", "Peer synchronisation tasks running.")
      .Sample("norv_sync_tasks", {}, uint64_t{c.node.SyncTaskCount()});

  // Without an event hub these families are left out altogether, rather than reported as 0.
  if (c.events != nullptr) {
    w.Family("norv_event_streams", "gauge", "Event streams (GET /events) open.")
        .Sample("norv_event_streams", {}, uint64_t{c.events->Clients()});
    w.Family("norv_events_sent_total", "counter",
             "Events written to event streams, one per stream.")
        .Sample("norv_events_sent_total", {}, c.events->sent.Value());
    w.Family("norv_event_streams_ended_total", "counter",
             "Event streams refused past the bound on streams, or dropped for a full backlog.")
        .Sample("norv_event_streams_ended_total", {{"reason", "refused"}},
                c.events->refused.Value())
        .Sample("norv_event_streams_ended_total", {{"reason", "slow"}}, c.events->dropped.Value());
  }

  const NodeMetrics& m = *c.metrics;
  w.Family("norv_blocks_mined_total", "counter", "Blocks this node mined.")
      .Sample("norv_blocks_mined_total", {}, m.blocks_mined.Value());
  w.Family("norv_blocks_accepted_total", "counter",
           "Blocks posted to /submitBlock that extended the main chain.")
      .Sample("norv_blocks_accepted_total", {}, m.blocks_accepted.Value());
  w.Family("norv_blocks_orphaned_total", "counter", "Posted blocks kept as orphans.")
      .Sample("norv_blocks_orphaned_total", {}, m.blocks_orphaned.Value());
  w.Family("norv_blocks_duplicate_total", "counter", "Posted blocks seen shortly before.")
      .Sample("norv_blocks_duplicate_total", {}, m.blocks_duplicate.Value());
  // One family with a sample for each reason, so the reasons can be summed or compared in a query.
  // The samples of a family have to stay together, as the text format requires.
  w.Family("norv_blocks_refused_total", "counter", "Posted blocks refused, by reason.")
      .Sample("norv_blocks_refused_total", {{"reason", "malformed"}}, m.blocks_malformed.Value())
      .Sample("norv_blocks_refused_total", {{"reason", "invalid"}}, m.blocks_invalid.Value())
      .Sample("norv_blocks_refused_total", {{"reason", "store_failed"}},
              m.blocks_store_failed.Value());
  w.Family("norv_block_acceptance_duration_seconds", "histogram",
           "Time the chain took to take or refuse a posted block.")
      .Samples("norv_block_acceptance_duration_seconds", {}, m.block_acceptance.Read());
  w.Family("norv_txs_accepted_total", "counter", "Transactions admitted to the pool, by source.")
      .Sample("norv_txs_accepted_total", {{"source", "submitted"}}, m.txs_submitted.Value())
      .Sample("norv_txs_accepted_total", {{"source", "peer_pool"}}, m.txs_recovered.Value());
  w.Family("norv_txs_refused_total", "counter", "Transactions refused at /submitTx, by reason.");
  // Pairs name and counter by index, as CountTxRefusal does. Classes with a count of 0 are written
  // too, so their series exist before the first refusal.
  for (size_t i = 0; i < std::size(NodeMetrics::kTxRefusalClasses); ++i) {
    w.Sample("norv_txs_refused_total", {{"reason", NodeMetrics::kTxRefusalClasses[i]}},
             m.txs_refused[i].Value());
  }

  // The pointer may still be null; the page is then written without the server's own families.
  if (const http::Server* s = server.load()) s->WriteMetrics(w);
  const auto& traffic = c.node.client.traffic();
  w.Family("norv_client_requests_total", "counter",
           "Requests this node made to peers and to itself (synchronisation, relays, discovery).")
      .Sample("norv_client_requests_total", {}, traffic.requests.Value());
  w.Family("norv_client_sent_bytes_total", "counter", "Bytes of those requests, headers included.")
      .Sample("norv_client_sent_bytes_total", {}, traffic.sent_bytes.Value());
  w.Family("norv_client_received_bytes_total", "counter",
           "Bytes of their answers, headers included.")
      .Sample("norv_client_received_bytes_total", {}, traffic.received_bytes.Value());

  // Read once for memory and threads, so the three figures come from the same reading. If the file
  // cannot be read, the text is empty and StatusFigure gives 0. `status_text` points into
  // `status`, which must outlive it.
  const auto status = ReadFile("/proc/self/status");
  const std::string_view status_text = status.ok() ? std::string_view(*status) : "";
  w.Family("norv_process_resident_memory_bytes", "gauge", "Resident memory size.")
      .Sample("norv_process_resident_memory_bytes", {}, StatusFigure(status_text, "VmRSS") * 1024);
  w.Family("norv_process_virtual_memory_bytes", "gauge", "Virtual memory size.")
      .Sample("norv_process_virtual_memory_bytes", {}, StatusFigure(status_text, "VmSize") * 1024);
  // The directory has one entry for each open descriptor; a failed listing is reported as 0.
  auto fds = ListDir("/proc/self/fd");
  w.Family("norv_process_open_fds", "gauge", "Open file descriptors.")
      .Sample("norv_process_open_fds", {}, uint64_t{fds.ok() ? fds->size() : 0});
  rlimit lim{};
  // rlim_cur is the soft limit, the one at which opening another descriptor fails. 0 here means
  // that the limit could not be read.
  uint64_t max_fds = getrlimit(RLIMIT_NOFILE, &lim) == 0 ? static_cast<uint64_t>(lim.rlim_cur) : 0;
  w.Family("norv_process_max_fds", "gauge", "The limit on open file descriptors.")
      .Sample("norv_process_max_fds", {}, max_fds);
  w.Family("norv_process_threads", "gauge", "Threads of the process.")
      .Sample("norv_process_threads", {}, StatusFigure(status_text, "Threads"));
  w.Family("norv_process_cpu_seconds_total", "counter", "User and system CPU time spent.")
      .Sample("norv_process_cpu_seconds_total", {}, ProcessCpuSeconds());
  w.Family("norv_process_start_time_seconds", "gauge", "When the process started, in Unix seconds.")
      .Sample("norv_process_start_time_seconds", {},
              std::chrono::duration<double>(kProcessStart.time_since_epoch()).count());

  http::Response res;
  // The version in the content type is that of the text format, by which a scraper chooses its
  // parser; it is not the node's version.
  res.SetHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  res.body = w.Take();
  return res;
}

}  // namespace norv::norvd
