// Admission of peers, the peer queries, and the per-peer synchronisation task.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/stopper.h"
#include "base/thread_group.h"
#include "chain/chain.h"
#include "core/types.h"
#include "http/client.h"
#include "norvd/fetch_ahead.h"
#include "norvd/metrics.h"
#include "norvd/node.h"
#include "norvd/progress.h"

namespace norv::norvd {

// What the synchronisation code works with; shared for the life of the process.
class EventHub;

struct SyncContext {
  chain::Chain& ch;
  Node& node;
  std::string rpc_addr;  // this node's own listen address (-rpc)
  // The peers' head heights, as the tasks fetch them.
  std::shared_ptr<SyncProgress> progress = std::make_shared<SyncProgress>();
  // Counts the transactions taken over from peers' pools (shared with the handlers').
  std::shared_ptr<NodeMetrics> metrics = std::make_shared<NodeMetrics>();
  // The peers the operator named at start-up (-peer, -seeds): the discovery loop admits again
  // those not in the book, so that a node started before its seeds finds them once they run.
  // Set before the loops start, then only read.
  std::vector<std::string> seeds = {};
  // Told of each transaction taken over from a peer's pool (GET /events); set before the tasks
  // start, or none.
  EventHub* events = nullptr;
  // Set when the node stops: the synchronisation tasks and the loops end at their next wait.
  Stopper stop = {};
  // The synchronisation tasks (one per peer), joined when the context goes.
  ThreadGroup tasks = {};

  // Ends the tasks: stops them, cancels the book's requests in flight and joins them.
  void EndTasks();
  ~SyncContext() { EndTasks(); }
};

// The kind of checkPeerNetwork's error for a peer on another network or genesis.
inline constexpr ErrorKind kOtherNetwork{"other network"};

// Read limits of the peer queries on a 200 answer; other answers are read up to kErrorTextLimit.
inline constexpr size_t kNetworkReadLimit = 65536;
inline constexpr size_t kAddrReadLimit = 262144;
inline constexpr size_t kMempoolReadLimit = 16 << 20;
// A block or head answer is read up to twice the largest block the chain takes (500 transactions
// with 256-byte pointers written in the widest escapes: under 1 MiB), then abandoned as a failure:
// a peer sending an endless body costs a task no more than this.
inline constexpr size_t kHeadReadLimit = 1 << 20;
inline constexpr size_t kBlockReadLimit = 2 << 20;
// Only the start of an error answer is read; a log line shows at most kErrorTextShown bytes of it.
inline constexpr size_t kErrorTextLimit = 4096;
inline constexpr size_t kErrorTextShown = 200;
// Most transactions taken from one peer's pool answer.
inline constexpr size_t kMaxPeerMempool = 5000;
// Catching up on more blocks than kFetchAheadFrom: kFetchLanes connections fetch them (and check
// their signatures) at most kFetchWindow heights ahead of the block being posted.
inline constexpr uint64_t kFetchAheadFrom = 2;
inline constexpr size_t kFetchLanes = 3;
inline constexpr size_t kFetchWindow = 8;

// Timing of a synchronisation task.
inline constexpr auto kFirstBackoff = std::chrono::milliseconds(500);
inline constexpr auto kMaxBackoff = std::chrono::seconds(30);
inline constexpr auto kBannedWait = std::chrono::seconds(30);
inline constexpr auto kPassPause = std::chrono::milliseconds(700);
inline constexpr auto kMempoolSyncSpacing = std::chrono::seconds(5);

// A node polls at most this many peer heads per kPassPause, however many peers it has.
inline constexpr size_t kHeadPollsPerPause = 12;

// The wait after the next failed head or block fetch: doubled, at most 30 s.
std::chrono::milliseconds NextBackoff(std::chrono::milliseconds backoff);

// The pause between two passes of a task when the book holds `peers` peers: kPassPause up to
// kHeadPollsPerPause peers, beyond that stretched in proportion, so that the polls of all tasks
// together stay at about kHeadPollsPerPause per kPassPause. A node with that many peers hears of
// most new blocks without a poll: a block is posted to every peer of the node that mined it.
std::chrono::milliseconds PassPause(size_t peers);

// The base URL ("http://host:port") at which this node reaches its own listen address; an empty
// or unspecified host (0.0.0.0, ::) means this machine's loopback address.
std::string LocalBaseURL(std::string_view listen_addr);

// The peer queries. Each makes one GET and decodes a 200 answer read up to its limit; any other
// status gives "<what> status %d: %s" with at most 64 KiB of the answer text, and a transport
// failure is returned unchanged. `via` is a synchronisation task's own connection; without one
// the shared client is used.

// Asks the peer's /network whether it runs this network: same network id, same genesis block.
// Errors: "empty peer", "peer banned", the transport error, "network status %d: %s", the decoding
// error, "network mismatch: got %s want %s", "genesis mismatch: got %s want %s".
// On success, `endpoint` (when given) is set to the address the answer came from ("ip:port").
// The request goes through `via`, the node's client when none is given.
Status checkPeerNetwork(SyncContext& c, std::string_view peer, std::string* endpoint = nullptr,
                        const http::Client* via = nullptr);

// The addresses listed under "peers" in the peer's /addr ("peer banned" for a banned peer).
Result<std::vector<std::string>> fetchAddr(SyncContext& c, std::string_view peer);

// The transactions of the peer's /mempool/raw. Errors beside the common ones: "mempool count
// mismatch" when "count" differs from the list, "peer mempool too large: %d" above 5000.
Result<std::vector<core::Transaction>> fetchPeerMempool(SyncContext& c, const std::string& peer,
                                                        http::Client::Session* via = nullptr);

// The peer's head block, and its block at a height ("peer banned" for a banned peer). An answer
// longer than its read limit fails with "head answer larger than %d bytes" ("block ...").
Result<core::Block> fetchHead(SyncContext& c, const std::string& peerBase,
                              http::Client::Session* via = nullptr);
// The peer's head on the task's connection, asked with If-None-Match naming the blocks this node
// holds already: `known` (the head the peer answered last; null for none) and this node's own
// head. A 304 answer whose ETag names `known` gives nothing (the head is still `known`); one whose
// ETag names this node's head gives that block from this node's chain. So a head is sent in full
// only when it is a block this node lacks. A 304 without an ETag, or naming a head this node has
// left meanwhile, is asked again in full; a peer that ignores the header answers as to fetchHead.
Result<std::optional<core::Block>> fetchHeadUnlessKnown(SyncContext& c, const std::string& peerBase,
                                                        http::Client::Session& via,
                                                        const core::Block* known);
Result<core::Block> fetchBlock(SyncContext& c, const std::string& peerBase, uint64_t height,
                               http::Client::Session* via = nullptr);
// The same, with the block's text as the peer sent it.
Result<FetchedBlock> fetchBlockText(SyncContext& c, const std::string& peerBase, uint64_t height,
                                    http::Client::Session* via = nullptr);

// Posts a block to this node's own /submitBlock. 200 and 202 are success; otherwise
// "submitBlock status %d: %s", the transport error, or "nil block" without a block.
Status submitLocal(SyncContext& c, const core::Block* block, http::Client::Session* via = nullptr);
// The same with a block's JSON text (as a peer sent it).
Status submitLocalText(SyncContext& c, std::string_view text, http::Client::Session* via = nullptr);

// Orders transactions for the pool: stably by sender address, then by nonce. A transaction whose
// sender cannot be derived keeps its place, and none moves past it.
void SortForPool(std::vector<core::Transaction>& txs);

// Admits a peer: checks its network (a failure counts against it and logs
// "[p2p] rejected peer %s: %v"), adds it to the book, saves the book, and starts its
// synchronisation task unless one runs already. Runs the check in the caller's thread. An address
// the book's bounds refuse (Node::MayAdmit) is not checked; one that answers at an endpoint the
// bounds refuse is checked but not admitted. A peer that discovery lists again while it is in the
// book, checked less than kPeerRecheckInterval ago and failing nothing is left as it is (no check,
// no save). An address listed by a peer is checked only when its endpoint is not waiting after a
// failed check (Node::check_backoff), and its result is noted there. Says whether a check was
// made and how it went.
enum class Admission { kNoCheck, kPassed, kFailed };
Admission startSync(SyncContext& c, std::string_view peer, PeerOrigin origin = {});

// The body of a peer's synchronisation task (started by startSync on its own thread): every pass
// compares heads, walks back to the height where both chains agree, fetches the peer's blocks above
// it and posts them to this node's /submitBlock, and takes over the peer's pending transactions
// while both heads are equal. Returns at once for an empty, own or banned peer; otherwise when the
// peer leaves the book.
void syncFromPeer(SyncContext& c, std::string peerBase);

}  // namespace norv::norvd
