// The node's HTTP endpoints: queries of the chain, the pool and the node, and the submission of
// blocks, transactions and mining requests. Each handler is a function of the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "chain/chain.h"
#include "http/message.h"
#include "norvd/metrics.h"
#include "norvd/node.h"
#include "norvd/progress.h"
#include "norvd/read_view.h"

namespace norv::norvd {

// What the handlers work with; shared by reference for the life of the process.
class EventHub;

struct NodeContext {
  chain::Chain& ch;
  Node& node;
  // What /status, /stats, /network, /head and /blocks answer from.
  const ViewPublisher& views;
  std::string minerAddr;
  chain::Config builtin;  // the built-in configuration, before defaults
  // Relays a block this node mined; returns the number of relays started.
  std::function<int(const chain::BlockPtr&)> broadcastBlock;
  // Relays an admitted transaction's JSON; returns the number of relays started.
  std::function<int(const std::shared_ptr<const std::string>&)> relay_tx;
  // What /submitBlock and /submitTx count, for /metrics.
  std::shared_ptr<NodeMetrics> metrics = std::make_shared<NodeMetrics>();
  // Told of each transaction /submitTx admits (GET /events); none in tests that need no stream.
  EventHub* events = nullptr;
  // Relays transactions admitted together (/submitTxs), in order; returns the number of peers
  // started for.
  std::function<int(std::vector<std::shared_ptr<const std::string>>)> relay_txs = nullptr;
};

// One /mempool row of the transaction, as a JSON object: hash, type, from, to, amount, fee, nonce,
// time_utc.
std::string PoolRowJSON(const core::Transaction& tx);

// GET /chart?blocks=N: the newest N main-chain blocks (default 100, at most 1000), oldest first,
// as columns for the explorer's charts: {"height": [...], "time": [...], "target_bits": [...],
// "txs": [...]}. 400 "blocks must be from 1 to 1000" otherwise.
inline constexpr uint64_t kChartDefaultBlocks = 100;
inline constexpr uint64_t kChartMaxBlocks = 1000;
http::Response HandleChart(const NodeContext& c, const http::Request& r);

// Request body limits.
inline constexpr size_t kSubmitBlockLimit = 8 << 20;
inline constexpr size_t kSubmitTxLimit = 2 << 20;
// POST /submitTxs: at most this many transactions in a body of at most this many bytes.
inline constexpr size_t kSubmitTxsMax = 1000;
inline constexpr size_t kSubmitTxsLimit = 4 << 20;

// The handlers of /health, /version, /whoami, /network, /status, /stats, /head and /blocks never
// wait: they answer from the published view (or from nothing that changes) and may run on the
// server's I/O threads. The others take the chain's lock. The methods a route answers are named
// where it is registered (RegisterHandlers): a handler sees only those.
http::Response HandleHealth(const http::Request& r);
http::Response HandleVersion(const http::Request& r);
http::Response HandleNetwork(const NodeContext& c, const http::Request& r);
http::Response HandleWhoami(const NodeContext& c, const http::Request& r);
http::Response HandleStatus(const NodeContext& c, const http::Request& r);
http::Response HandleStats(const NodeContext& c, const http::Request& r);
http::Response HandleHead(const NodeContext& c, const http::Request& r);
http::Response HandleBlock(const NodeContext& c, const http::Request& r);
http::Response HandleBlocks(const NodeContext& c, const http::Request& r);
http::Response HandleBalance(const NodeContext& c, const http::Request& r);
// /address: with `limit` (1 to kAddressPageMax) and `offset`, only that page of the oldest-first
// rows ("tx_count" stays the total); without them every row.
inline constexpr uint64_t kAddressPageMax = 1000;
http::Response HandleAddress(const NodeContext& c, const http::Request& r);
http::Response HandleTx(const NodeContext& c, const http::Request& r);
// /history?addr=A: an address's history, newest first: its pending transactions first, then its
// confirmed transactions and the rewards of the blocks it mined. {"addr", "balance", "nonce",
// "count" (all entries), "pending_count", "tx_count", "mined_count", "offset", "entries":
// [{"status"
// ("pending" or "confirmed"), "kind" ("sent", "received", "proof" or "mined"), "counterparty",
// "amount", "fee" (paid by addr), "change" (signed: what the entry did to the balance), "hash" (a
// transaction's) or "fees" (a reward's part from fees), "digest" (a proof's), "block" and
// "height" (confirmed), "time" (the block's; a pending transaction's own)}]}. The confirmed
// entries' changes add up to "balance". `limit` (1 to kAddressPageMax, default
// kHistoryPageDefault) and `offset` page over the entries; `kind=mined` keeps the rewards alone
// (the counts stay). 400 "missing addr", "kind must be mined or absent" or the paging errors of
// /address; 503 when the server's answer budget cannot hold the answer.
inline constexpr uint64_t kHistoryPageDefault = 50;
http::Response HandleHistory(const NodeContext& c, const http::Request& r);
// /proof?tx=HASH: a confirmed transaction with what shows it is in its block, for a receipt that
// is checked without a node: {"block": the header fields and hash in the records' JSON form,
// "confirmations", "index": its position in the block, "path": the Merkle siblings from the leaf
// up (hex), "tx": the transaction in the records' JSON form}. 400 "missing tx"; 404 "tx is
// pending: no proof until it is in a block" or "tx not found".
http::Response HandleProof(const NodeContext& c, const http::Request& r);
// /proofs?digest=HEX: the proof transactions that commit a digest (hex of either case), those of
// the main chain oldest first, then those of the pool in pool order: {"count", "digest" (lower
// case), "proofs": [{"hash", "status" ("confirmed" or "pending"), "height" (confirmed only),
// "sender", "time"}]}. With `limit` and `offset`, only that page of the rows, as for /address
// ("count" stays the total). 400 "missing digest", "digest must be 64 hex characters", or the
// paging errors of /address; 503 when the server's answer budget cannot hold the answer.
http::Response HandleProofs(const NodeContext& c, const http::Request& r);
http::Response HandleMempool(const NodeContext& c, const http::Request& r);
// /sync: how far this node is behind the best head its peers report (SyncReport::Json). Never
// waits: the height comes from the published view.
http::Response HandleSync(const NodeContext& c, SyncProgress& progress, const http::Request& r);
http::Response HandleMempoolRaw(const NodeContext& c, const http::Request& r);

http::Response HandleSubmitBlock(const NodeContext& c, const http::Request& r);
http::Response HandleSubmitTx(const NodeContext& c, const http::Request& r);
// POST /submitTxs: a JSON array of transactions, each admitted and relayed as /submitTx would,
// in order; the answer is the array of their outcomes in the same order.
http::Response HandleSubmitTxs(const NodeContext& c, const http::Request& r);
http::Response HandleMine(const NodeContext& c, const http::Request& r);

// True when an If-None-Match value (a list of entity tags, weak ones or "*" included) names `etag`.
// /head answers with the head's hash as its ETag, and 304 without a body to a request whose
// If-None-Match names it: a peer polling an unchanged head is not sent the block again.
bool EtagMatches(std::string_view if_none_match, std::string_view etag);

// True when the "host:port" remote address names a literal loopback IP (127.0.0.0/8, also
// IPv4-mapped, or ::1).
bool isLoopbackRemoteAddr(std::string_view remote);

// The subsidy of the block after the head; 0 when that height overflows.
uint64_t nextReward(uint64_t head_height);

}  // namespace norv::norvd
