#include "norvd/handlers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/hex.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "chain/params.h"
#include "chain/rules.h"
#include "core/inclusion.h"
#include "core/json_form.h"
#include "http/address.h"
#include "norvd/events.h"
#include "norvd/version.h"

namespace norv::norvd {
namespace {

using http::ErrorResponse;
using http::Request;
using http::Response;

// A JSON success answer: the value and a line feed.
Response Json(json::Writer& w) {
  std::string body = w.Take();
  body.push_back('\n');
  return http::JsonResponse(std::move(body));
}

// The same text with no content type: the server labels it by sniffing.
Response Unlabelled(json::Writer& w) {
  Response r;
  r.body = w.Take();
  r.body.push_back('\n');
  return r;
}

std::string TxHashHex(const core::Transaction& tx) {
  auto h = tx.Hash();
  return h.ok() ? HexEncode(*h) : "";
}

std::string Sender(const core::Transaction& tx) {
  auto a = tx.FromAddress();
  return a.ok() ? *a : "";
}

void WriteTxFields(json::Writer& w, const core::Transaction& tx, const std::string& from) {
  w.Key("type").Uint(tx.Type);
  w.Key("from").String(from);
  w.Key("to").String(tx.To);
  w.Key("amount").Uint(tx.Amount);
  w.Key("fee").Uint(tx.Fee);
  w.Key("nonce").Uint(tx.Nonce);
  w.Key("time_utc").Int(tx.TimeUTC);
}

// One /address row.
void WriteAddressRow(json::Writer& w, const core::Transaction& tx, uint64_t height,
                     std::string_view hash, const std::string& from, bool outgoing) {
  w.BeginObject();
  w.Key("hash").String(hash);
  w.Key("block_height").Uint(height);
  WriteTxFields(w, tx, from);
  w.Key("direction").String(outgoing ? "outgoing" : "incoming");
  w.EndObject();
}

size_t DecimalWidth(uint64_t v) { return fmt::formatted_size("{}", v); }
size_t DecimalWidth(int64_t v) { return fmt::formatted_size("{}", v); }

// The most bytes WriteAddressRow writes for `tx`, without computing its hash or sender: the row of
// an empty transaction (no hash, no sender, no recipient, every number 0) widened by this one's
// numbers and recipient, a 64-character hash and a 40-character sender. Exact when the hash and
// the sender compute, as they do for every transaction of the chain. `scratch` is working space.
size_t AddressRowBound(const core::Transaction& tx, uint64_t height, std::string& scratch) {
  static const size_t kEmptyRow = [] {
    json::Writer w;
    WriteAddressRow(w, core::Transaction{}, 0, "", "", true);
    return w.str().size();
  }();
  scratch.clear();
  json::AppendQuoted(scratch, tx.To);
  return kEmptyRow + 64 + 40 + (scratch.size() - 2) + (DecimalWidth(height) - 1) +
         (DecimalWidth(uint64_t{tx.Type}) - 1) + (DecimalWidth(tx.Amount) - 1) +
         (DecimalWidth(tx.Fee) - 1) + (DecimalWidth(tx.Nonce) - 1) + (DecimalWidth(tx.TimeUTC) - 1);
}

// A JSON answer whose body was encoded once, for every reader of a view.
Response Prepared(std::shared_ptr<const std::string> body) {
  Response r = http::JsonResponse("");
  r.shared_body = std::move(body);
  return r;
}

}  // namespace

uint64_t nextReward(uint64_t head_height) {
  if (head_height == UINT64_MAX) return 0;
  return chain::BlockSubsidy(head_height + 1);
}

Response HandleHealth(const Request&) { return http::JsonResponse(R"({"ok":true})"); }

Response HandleVersion(const Request&) {
  json::Writer w;
  w.BeginObject().Key("protocol").String(kProtocol).Key("version").String(kVersion).EndObject();
  return Json(w);
}

Response HandleNetwork(const NodeContext& c, const Request&) {
  return Prepared(c.views.Current()->chain->network);
}

Response HandleWhoami(const NodeContext& c, const Request&) {
  json::Writer w;
  w.BeginObject().Key("peer").String(c.node.selfBase).EndObject();
  return Json(w);
}

Response HandleStatus(const NodeContext& c, const Request&) {
  return Prepared(c.views.Current()->status);
}

Response HandleStats(const NodeContext& c, const Request&) {
  return Prepared(c.views.Current()->stats);
}

Response HandleSync(const NodeContext& c, SyncProgress& progress, const Request&) {
  const chain::BlockPtr head = c.views.Current()->chain->head;  // a copy: the view may go
  return http::JsonResponse(progress.Report(head ? head->Height : 0).Json() + "\n");
}

bool EtagMatches(std::string_view if_none_match, std::string_view etag) {
  // Most polls carry no If-None-Match: nothing to split.
  if (etag.empty() || if_none_match.empty()) return false;
  for (std::string_view tag : Split(if_none_match, ',')) {
    tag = TrimSpace(tag);
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == etag || tag == "*") return true;
  }
  return false;
}

Response HandleHead(const NodeContext& c, const Request& r) {
  const auto chain = c.views.Current()->chain;
  Response res;  // no content type: the server labels it by sniffing
  if (!chain->head_etag.empty()) res.SetHeader("ETag", chain->head_etag);
  if (EtagMatches(r.Header("If-None-Match"), chain->head_etag)) {
    res.status = 304;
    return res;
  }
  res.shared_body = chain->HeadBlock();
  return res;
}

namespace {

// The answer to a read that met a block file damaged on disk: the operator's to repair, logged; the
// node serves nothing it cannot vouch for.
Response DamagedFileAnswer(const Error& e) {
  static log::Limiter damaged;
  damaged.Logf(e.message(), "[chain] {}", e.message());
  return ErrorResponse(500, "block file damaged");
}

}  // namespace

Response HandleBlock(const NodeContext& c, const Request& r) {
  std::string h = r.Query("height");
  if (h.empty()) return ErrorResponse(400, "missing height");
  int64_t height;
  if (!ParseInt64(h, &height) || height < 0) return ErrorResponse(400, "invalid height");
  auto b = c.ch.BlockSnapshot(height);
  if (!b.ok() && b.error().Is(chain::kBlockFileDamaged)) return DamagedFileAnswer(b.error());
  if (!b.ok()) return ErrorResponse(404, b.error().message());
  json::Writer w;
  core::WriteBlock(w, *b);
  return Json(w);
}

Response HandleBlocks(const NodeContext& c, const Request& r) {
  std::string text(TrimSpace(r.Query("limit")));
  int64_t limit = kBlocksDefaultLimit;
  if (!text.empty()) {
    if (!ParseInt64(text, &limit) || limit < 1) return ErrorResponse(400, "invalid limit");
    limit = std::min<int64_t>(limit, kBlocksMaxLimit);
  }
  // One view for the whole answer: the window and the height belong to the same chain.
  std::shared_ptr<const ReadView> view = c.views.Current();
  if (static_cast<size_t>(limit) == kBlocksDefaultLimit) {
    return Prepared(view->chain->blocks_default);
  }
  return http::JsonResponse(view->chain->BlocksBody(static_cast<size_t>(limit)));
}

Response HandleBalance(const NodeContext& c, const Request& r) {
  std::string addr = r.Query("addr");
  json::Writer w;
  w.BeginObject();
  w.Key("addr").String(addr);
  w.Key("balance").Uint(c.ch.Balance(addr));
  w.Key("nonce").Uint(c.ch.Nonce(addr));
  w.EndObject();
  return Unlabelled(w);
}

namespace {

// An optional count in a query: absent or empty gives `absent`; otherwise decimal digits within
// [low, high], or nothing.
std::optional<uint64_t> QueryCount(const Request& r, std::string_view name, uint64_t absent,
                                   uint64_t low, uint64_t high) {
  std::string text(TrimSpace(r.Query(name)));
  if (text.empty()) return absent;
  int64_t v = 0;
  if (text.find_first_not_of("0123456789") != std::string::npos || !ParseInt64(text, &v) ||
      static_cast<uint64_t>(v) < low || static_cast<uint64_t>(v) > high) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(v);
}

}  // namespace

Response HandleChart(const NodeContext& c, const Request& r) {
  const auto count = QueryCount(r, "blocks", kChartDefaultBlocks, 1, kChartMaxBlocks);
  if (!count)
    return ErrorResponse(400, fmt::format("blocks must be from 1 to {}", kChartMaxBlocks));
  std::shared_ptr<const ReadView> view = c.views.Current();
  const chain::BlockPtr& head = view->chain->head;
  std::vector<chain::Chain::BlockSummary> blocks;
  if (head) {
    const uint64_t from = head->Height + 1 > *count ? head->Height + 1 - *count : 0;
    blocks = c.ch.BlockSummaries(from, head->Height);
  }
  json::Writer w;
  w.BeginObject();
  auto column = [&](std::string_view key, auto value) {
    w.Key(key).BeginArray();
    for (const auto& b : blocks) value(b);
    w.EndArray();
  };
  using Summary = chain::Chain::BlockSummary;
  column("height", [&](const Summary& b) { w.Uint(b.height); });
  column("time", [&](const Summary& b) { w.Int(b.time); });
  column("target_bits", [&](const Summary& b) { w.Uint(b.target_bits); });
  column("txs", [&](const Summary& b) { w.Uint(b.txs); });
  w.EndObject();
  return Json(w);
}

Response HandleAddress(const NodeContext& c, const Request& r) {
  std::string addr(TrimSpace(r.Query("addr")));
  if (addr.empty()) return ErrorResponse(400, "missing addr");
  // Paging over the same oldest-first list; without limit and offset, every row.
  const auto limit = QueryCount(r, "limit", SIZE_MAX, 1, kAddressPageMax);
  if (!limit) return ErrorResponse(400, fmt::format("limit must be from 1 to {}", kAddressPageMax));
  const auto offset = QueryCount(r, "offset", 0, 0, INT64_MAX);
  if (!offset) return ErrorResponse(400, "offset must be a whole number from 0");
  // The transactions stay in the chain's shared blocks: only references are taken, to the page's
  // rows alone (an old block is read from its file).
  size_t total = 0;
  Status damaged = Ok();
  const auto matches = c.ch.AddressTxs(addr, *offset, *limit, &total, &damaged);
  if (!damaged.ok()) return DamagedFileAnswer(damaged.error());
  const uint64_t balance = c.ch.Balance(addr);
  const uint64_t nonce = c.ch.Nonce(addr);
  json::Writer w;
  w.BeginObject();
  w.Key("addr").String(addr);
  w.Key("balance").Uint(balance);
  w.Key("nonce").Uint(nonce);
  w.Key("tx_count").Uint(total);
  w.Key("txs").BeginArray();
  // A long history makes an answer of tens of megabytes. Its size is bounded before any row is
  // written and taken from the server's budget; then it is written into one allocation of that
  // size, which becomes the answer's body.
  std::string scratch;
  size_t bound = w.str().size() + (matches.empty() ? 0 : matches.size() - 1) + 3;  // ',', "]}\n"
  for (const auto& m : matches) bound += AddressRowBound(m.tx(), m.height(), scratch);
  if (!r.ReserveAnswer(bound)) return http::ServerBusy();
  w.Reserve(bound);
  for (const auto& m : matches) {
    const core::Transaction& tx = m.tx();
    const std::string from = Sender(tx);
    WriteAddressRow(w, tx, m.height(), TxHashHex(tx), from, from == addr);
  }
  w.EndArray().EndObject();
  return Json(w);
}

namespace {

// One /history entry of a transaction: its kind and its counterparty as seen from addr, and what
// it did (or, pending, will do) to addr's balance.
void WriteHistoryTx(json::Writer& w, const std::string& addr, const core::Transaction& tx,
                    std::string_view hash, const std::string& from) {
  const bool sent = from == addr;
  int64_t change = 0;
  std::string_view kind, counterparty;
  if (tx.Type == core::TxProofCommit) {
    kind = "proof";
    change = -static_cast<int64_t>(tx.Fee);
  } else if (sent) {
    kind = "sent";
    counterparty = tx.To;
    // Amounts are bounded by the supply (below 2^63), so the sums are exact.
    change = -static_cast<int64_t>(tx.Fee);
    if (tx.To != addr) change -= static_cast<int64_t>(tx.Amount);
  } else {
    kind = "received";
    counterparty = from;
    change = static_cast<int64_t>(tx.Amount);
  }
  w.Key("kind").String(kind);
  w.Key("counterparty").String(counterparty);
  w.Key("amount").Uint(tx.Amount);
  w.Key("fee").Uint(sent ? tx.Fee : 0);
  w.Key("change").Int(change);
  w.Key("hash").String(hash);
  if (tx.Type == core::TxProofCommit && !tx.ProofHash.empty()) {
    w.Key("digest").String(HexEncode(tx.ProofHash));
  }
}

// The most bytes one /history entry takes beside its counterparty: keys, kinds, two hashes, a
// digest and numbers of 20 digits.
constexpr size_t kHistoryRowBound = 480;

}  // namespace

Response HandleHistory(const NodeContext& c, const Request& r) {
  std::string addr(TrimSpace(r.Query("addr")));
  if (addr.empty()) return ErrorResponse(400, "missing addr");
  const auto limit = QueryCount(r, "limit", kHistoryPageDefault, 1, kAddressPageMax);
  if (!limit) return ErrorResponse(400, fmt::format("limit must be from 1 to {}", kAddressPageMax));
  const auto offset = QueryCount(r, "offset", 0, 0, INT64_MAX);
  if (!offset) return ErrorResponse(400, "offset must be a whole number from 0");
  const std::string kind(TrimSpace(r.Query("kind")));
  if (!kind.empty() && kind != "mined") return ErrorResponse(400, "kind must be mined or absent");
  const auto h = c.ch.History(addr, *offset, *limit, kind == "mined");
  size_t bound = 512 + addr.size();
  for (const auto& e : h.pending) bound += kHistoryRowBound + e.sender.size() + e.tx.To.size();
  for (const auto& row : h.confirmed) {
    bound += kHistoryRowBound + (row.index ? 40 + row.tx().To.size() : 0);
  }
  if (!r.ReserveAnswer(bound)) return http::ServerBusy();
  json::Writer w;
  w.Reserve(bound);
  w.BeginObject();
  w.Key("addr").String(addr);
  w.Key("balance").Uint(h.balance);
  w.Key("nonce").Uint(h.nonce);
  w.Key("count").Uint(h.pending_count + h.tx_count + h.mined_count);
  w.Key("pending_count").Uint(h.pending_count);
  w.Key("tx_count").Uint(h.tx_count);
  w.Key("mined_count").Uint(h.mined_count);
  w.Key("offset").Uint(*offset);
  w.Key("entries").BeginArray();
  for (const auto& e : h.pending) {
    w.BeginObject();
    w.Key("status").String("pending");
    WriteHistoryTx(w, addr, e.tx, HexEncode(e.hash), e.sender);
    w.Key("time").Int(e.tx.TimeUTC);
    w.EndObject();
  }
  for (const auto& row : h.confirmed) {
    const core::Block& b = *row.block;
    w.BeginObject();
    w.Key("status").String("confirmed");
    if (row.index) {
      const core::Transaction& tx = row.tx();
      WriteHistoryTx(w, addr, tx, TxHashHex(tx), Sender(tx));
    } else {
      w.Key("kind").String("mined");
      w.Key("counterparty").String("");
      w.Key("amount").Uint(row.reward);
      w.Key("fee").Uint(0);
      w.Key("change").Int(static_cast<int64_t>(row.reward));
      w.Key("fees").Uint(row.fees);
    }
    w.Key("block").String(HexEncode(b.Hash));
    w.Key("height").Uint(b.Height);
    w.Key("time").Int(b.TimeUTC);
    w.EndObject();
  }
  w.EndArray().EndObject();
  return Json(w);
}

Response HandleTx(const NodeContext& c, const Request& r) {
  std::string id(TrimSpace(r.Query("id")));
  if (id.empty()) return ErrorResponse(400, "missing id");
  auto make_row = [](const core::Transaction& tx, const std::string& hash, const char* status,
                     uint64_t height) {
    json::Writer w;
    w.BeginObject();
    w.Key("hash").String(hash);
    w.Key("status").String(status);
    if (height != 0) w.Key("block_height").Uint(height);
    WriteTxFields(w, tx, Sender(tx));
    if (tx.Type == core::TxProofCommit) {
      if (!tx.ProofHash.empty()) w.Key("proof_hash").String(HexEncode(tx.ProofHash));
      if (tx.ProofType != 0) w.Key("proof_type").Uint(tx.ProofType);
      if (!tx.Pointer.empty()) w.Key("pointer").String(tx.Pointer);
    }
    w.EndObject();
    return Json(w);
  };
  for (const auto& tx : c.ch.MempoolSnapshot()) {
    std::string h = TxHashHex(tx);
    if (h == id) return make_row(tx, h, "pending", 0);
  }
  Status damaged = Ok();
  if (auto confirmed = c.ch.FindConfirmedTx(id, &damaged)) {
    return make_row(confirmed->tx, id, "confirmed", confirmed->height);
  }
  if (!damaged.ok()) return DamagedFileAnswer(damaged.error());
  return ErrorResponse(404, "tx not found");
}

Response HandleProof(const NodeContext& c, const Request& r) {
  std::string id(TrimSpace(r.Query("tx")));
  if (id.empty()) return ErrorResponse(400, "missing tx");
  Status damaged = Ok();
  auto located = c.ch.LocateConfirmedTx(id, &damaged);
  if (!located && !damaged.ok()) return DamagedFileAnswer(damaged.error());
  if (!located) {
    if (c.ch.PoolHas(id))
      return ErrorResponse(404, "tx is pending: no proof until it is in a block");
    return ErrorResponse(404, "tx not found");
  }
  const core::Block& b = *located->ref.block;
  // Every transaction of a main-chain block hashes: the block's Merkle root was checked over them.
  std::vector<core::Hash32> leaves;
  leaves.reserve(b.Txs.size());
  for (const auto& tx : b.Txs) {
    auto h = tx.Hash();
    if (!h.ok()) return ErrorResponse(500, h.error().message());
    leaves.push_back(*h);
  }
  const auto path = core::MerklePath(std::move(leaves), located->ref.index);
  json::Writer w;
  w.BeginObject();
  w.Key("block");
  core::WriteBlockHeader(w, b);
  w.Key("confirmations").Uint(located->head_height - b.Height + 1);
  w.Key("index").Uint(located->ref.index);
  w.Key("path").BeginArray();
  for (const auto& sibling : path) w.String(HexEncode(sibling));
  w.EndArray();
  w.Key("tx");
  core::WriteTransaction(w, located->ref.tx());
  w.EndObject();
  return Json(w);
}

Response HandleProofs(const NodeContext& c, const Request& r) {
  std::string text(TrimSpace(r.Query("digest")));
  if (text.empty()) return ErrorResponse(400, "missing digest");
  if (!IsHex(text, 64)) return ErrorResponse(400, "digest must be 64 hex characters");
  // Paging over the confirmed rows (oldest first) then the pending ones, as /address pages.
  const auto limit = QueryCount(r, "limit", SIZE_MAX, 1, kAddressPageMax);
  if (!limit) return ErrorResponse(400, fmt::format("limit must be from 1 to {}", kAddressPageMax));
  const auto offset = QueryCount(r, "offset", 0, 0, INT64_MAX);
  if (!offset) return ErrorResponse(400, "offset must be a whole number from 0");
  const Bytes raw = HexDecode(text).value();
  core::Hash32 digest;
  std::copy(raw.begin(), raw.end(), digest.begin());
  // Only the page's confirmed rows are read (their blocks may be old, read from their files).
  const auto found = c.ch.ProofsOfDigest(digest, *offset, *limit);
  if (!found.damaged.ok()) return DamagedFileAnswer(found.damaged.error());
  const size_t confirmed = found.confirmed_count;
  const size_t total = confirmed + found.pending.size();
  const size_t first = static_cast<size_t>(std::min<uint64_t>(*offset, total));
  const size_t end = first + static_cast<size_t>(std::min<uint64_t>(*limit, total - first));
  json::Writer w;
  w.BeginObject();
  w.Key("count").Uint(total);
  w.Key("digest").String(HexEncode(digest));
  w.Key("proofs").BeginArray();
  // A digest committed many times makes a long answer: its size is bounded before any row is
  // written and taken from the server's budget. A row is at most its fixed text, a 64-character
  // hash, a 20-digit height and time, and the sender's address.
  constexpr size_t kRowBound = 128 + 64 + 20 + 20;
  size_t bound = w.str().size() + 3;
  for (size_t i = first; i < end; ++i) {
    const size_t sender = i < confirmed ? 40 : found.pending[i - confirmed].sender.size();
    bound += kRowBound + sender + 1;
  }
  if (!r.ReserveAnswer(bound)) return http::ServerBusy();
  w.Reserve(bound);
  for (size_t i = first; i < end; ++i) {
    if (i < confirmed && i - first >= found.confirmed.size()) continue;  // a block not read
    w.BeginObject();
    if (i < confirmed) {
      const auto& ref = found.confirmed[i - first];
      const core::Transaction& tx = ref.tx();
      w.Key("hash").String(TxHashHex(tx));
      w.Key("status").String("confirmed");
      w.Key("height").Uint(ref.height());
      w.Key("sender").String(Sender(tx));
      w.Key("time").Int(tx.TimeUTC);
    } else {
      const auto& e = found.pending[i - confirmed];
      w.Key("hash").String(HexEncode(e.hash));
      w.Key("status").String("pending");
      w.Key("sender").String(e.sender);
      w.Key("time").Int(e.tx.TimeUTC);
    }
    w.EndObject();
  }
  w.EndArray().EndObject();
  return Json(w);
}

std::string PoolRowJSON(const core::Transaction& tx) {
  json::Writer w;
  w.BeginObject();
  w.Key("hash").String(TxHashHex(tx));
  WriteTxFields(w, tx, Sender(tx));
  w.EndObject();
  return w.Take();
}

Response HandleMempool(const NodeContext& c, const Request&) {
  auto pool = c.ch.MempoolSnapshot();
  json::Writer w;
  w.BeginObject().Key("count").Uint(pool.size()).Key("txs").BeginArray();
  for (const auto& tx : pool) {
    w.BeginObject();
    w.Key("hash").String(TxHashHex(tx));
    WriteTxFields(w, tx, Sender(tx));
    w.EndObject();
  }
  w.EndArray().EndObject();
  return Json(w);
}

Response HandleMempoolRaw(const NodeContext& c, const Request&) {
  auto pool = c.ch.MempoolSnapshot();
  json::Writer w;
  w.BeginObject().Key("count").Uint(pool.size()).Key("txs").BeginArray();
  for (const auto& tx : pool) core::WriteTransaction(w, tx);
  w.EndArray().EndObject();
  return Json(w);
}

// ---- Submission ----

Response HandleSubmitBlock(const NodeContext& c, const Request& r) {
  const size_t max_txs = static_cast<size_t>(std::max(c.ch.Cfg.MaxBlockTx, 0));
  size_t tx_count = 0;
  auto decoded = core::DecodeBlockLimited(r.body, max_txs, &tx_count);
  if (!decoded.ok()) {
    c.metrics->blocks_malformed.Add();
    return ErrorResponse(400, decoded.error().message());
  }
  if (tx_count > max_txs) {
    c.metrics->blocks_invalid.Add();
    // Refused with the chain's own answer before any transaction record is built: a few
    // megabytes of "{}," would otherwise become millions of them.
    return ErrorResponse(400, c.ch.TooManyTxsError(*decoded, tx_count).message());
  }
  auto b = std::make_shared<const core::Block>(std::move(decoded).value());
  // Only a block this node took (or kept as an orphan) enters the seen-block memory, and the chain
  // takes or keeps only a body that is the one its hash names: a body posted under another block's
  // hash (another header, the true header with other or repeated transactions, or a signature
  // changed) must not make this node ignore that block, not even while the copy is being checked.
  // A hash found there answers only for a body that proves its header.
  if (c.node.SeenBlockRecently(b->Hash) && chain::BodyProvesHeader(*b)) {
    c.metrics->blocks_duplicate.Add();
    return http::JsonResponse(R"({"duplicate":true,"ok":true})"
                              "\n");
  }
  const auto start = std::chrono::steady_clock::now();
  Status s = c.ch.AcceptBlockFromPeer(b);
  c.metrics->block_acceptance.Observe(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  c.metrics->CountBlock(s);
  if (s.ok() || s.error().Is(chain::kStoredOrphan)) c.node.rememberSeenBlock(b->Hash);
  if (s.ok()) return http::JsonResponse("{\"ok\":true}\n");
  if (s.error().Is(chain::kStoredOrphan)) {
    Response orphan;
    orphan.status = 202;
    orphan.body = "orphan stored";
    return orphan;
  }
  return ErrorResponse(400, s.error().message());
}

Response HandleSubmitTx(const NodeContext& c, const Request& r) {
  auto tx = core::DecodeTransaction(r.body);
  if (!tx.ok()) {
    c.metrics->CountTxRefusal("malformed");
    return ErrorResponse(400, tx.error().message());
  }
  auto payload = std::make_shared<const std::string>(core::EncodeTransaction(*tx));
  std::optional<core::Transaction> told;
  if (c.events != nullptr) told = *tx;
  Status s = c.ch.SubmitTx(std::move(tx).value());
  if (!s.ok()) {
    c.metrics->CountTxRefusal(TxRefusalClass(s.error()));
    return ErrorResponse(400, s.error().message());
  }
  c.metrics->txs_submitted.Add();
  if (told) c.events->OnTxAdmitted(*told);
  int relayed = c.relay_tx ? c.relay_tx(payload) : 0;
  json::Writer w;
  w.BeginObject().Key("ok").Bool(true).Key("relayed").Int(relayed).EndObject();
  return Unlabelled(w);
}

Response HandleSubmitTxs(const NodeContext& c, const Request& r) {
  json::Parser parser;
  auto doc = parser.Parse(r.body);
  if (!doc.ok()) return ErrorResponse(400, doc.error().message());
  simdjson::dom::array items;
  if (doc->get_array().get(items) != simdjson::SUCCESS) {
    return ErrorResponse(400, "body is not a JSON array of transactions");
  }
  if (items.size() > kSubmitTxsMax) {
    return ErrorResponse(
        400, fmt::format("too many transactions: {} (at most {})", items.size(), kSubmitTxsMax));
  }
  // Each item reads as /submitTx reads a body; those that do not are refused in their place.
  const size_t n = items.size();
  std::vector<Status> results(n, Ok());
  std::vector<core::Transaction> txs;
  std::vector<size_t> where;  // the item of each decoded transaction
  txs.reserve(n);
  size_t i = 0;
  for (json::Element item : items) {
    core::Transaction tx;
    if (Status s = core::ReadTransaction(item, &tx); !s.ok()) {
      c.metrics->CountTxRefusal("malformed");
      results[i] = s;
    } else {
      txs.push_back(std::move(tx));
      where.push_back(i);
    }
    ++i;
  }
  std::vector<std::shared_ptr<const std::string>> payloads;
  payloads.reserve(txs.size());
  for (const auto& tx : txs) {
    payloads.push_back(std::make_shared<const std::string>(core::EncodeTransaction(tx)));
  }
  std::vector<core::Transaction> told;
  if (c.events != nullptr) told = txs;
  std::vector<Status> admitted = c.ch.SubmitTxs(std::move(txs));
  std::vector<std::shared_ptr<const std::string>> to_relay;
  for (size_t k = 0; k < admitted.size(); ++k) {
    results[where[k]] = admitted[k];
    if (!admitted[k].ok()) {
      c.metrics->CountTxRefusal(TxRefusalClass(admitted[k].error()));
      continue;
    }
    c.metrics->txs_submitted.Add();
    if (c.events != nullptr) c.events->OnTxAdmitted(told[k]);
    to_relay.push_back(std::move(payloads[k]));
  }
  // The admitted ones go on together, in order (each /submitTx relay is a post of its own, and
  // a sender's nonces must not overtake each other on the way).
  const int relayed = to_relay.empty() || !c.relay_txs ? 0 : c.relay_txs(std::move(to_relay));
  // In order, each as /submitTx answers: {"ok":true,"relayed":N}, or its refusal's status and text.
  json::Writer w;
  w.BeginArray();
  for (size_t k = 0; k < n; ++k) {
    w.BeginObject();
    if (results[k].ok()) {
      w.Key("ok").Bool(true).Key("relayed").Int(relayed);
    } else {
      w.Key("error").String(results[k].error().message()).Key("status").Int(400);
    }
    w.EndObject();
  }
  w.EndArray();
  std::string body = w.Take();
  body.push_back('\n');
  return http::JsonResponse(std::move(body));
}

bool isLoopbackRemoteAddr(std::string_view remote) {
  auto hp = http::SplitHostPort(remote);
  return hp.ok() && http::IsLoopbackIP(hp->host);
}

Response HandleMine(const NodeContext& c, const Request& r) {
  if (!http::SplitHostPort(r.remote_addr).ok()) return ErrorResponse(403, "invalid remote address");
  if (!isLoopbackRemoteAddr(r.remote_addr)) return ErrorResponse(403, "local access only");
  size_t before = c.ch.MempoolLen();
  auto b = c.ch.MineOneBlock(c.minerAddr);
  if (!b.ok()) return ErrorResponse(500, b.error().message());
  size_t after = c.ch.MempoolLen();
  int relayed = c.broadcastBlock ? c.broadcastBlock(*b) : 0;
  json::Writer w;
  w.BeginObject();
  w.Key("hash").String(HexEncode((*b)->Hash));
  w.Key("height").Uint((*b)->Height);
  w.Key("mempool_after").Uint(after);
  w.Key("mempool_before").Uint(before);
  w.Key("relayed").Int(relayed);
  w.EndObject();
  return Unlabelled(w);
}

}  // namespace norv::norvd
