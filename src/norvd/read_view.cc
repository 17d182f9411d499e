/*
 * Encodes the read endpoints' answers ahead of time and swaps them in as one view. Refresh reads
 * the peer count and the chain tip, keeps the current ChainView while the head is the same block,
 * and encodes new /status and /stats bodies around it. BuildChainView lays out the block rows
 * once, and BlocksBody cuts shorter lists from them. The /head body alone waits until a reader
 * asks for it.
 */
#include "norvd/read_view.h"

#include <utility>

#include "base/hex.h"
#include "base/json.h"
#include "chain/rules.h"
#include "core/json_form.h"
#include "norvd/handlers.h"
#include "norvd/version.h"

namespace norv::norvd {
namespace {

// The value and a line feed, as every JSON answer is written.
std::shared_ptr<const std::string> Body(json::Writer& w) {
  std::string body = w.Take();
  body.push_back('\n');
  return std::make_shared<const std::string>(std::move(body));
}

std::shared_ptr<const std::string> NetworkBody(const chain::Chain::Tip& tip,
                                               const std::string& network_id) {
  json::Writer w;
  w.BeginObject();
  // A tip without a genesis block gives an empty string, and one without recent blocks gives
  // height 0.
  w.Key("genesis_hash").String(tip.genesis ? HexEncode(tip.genesis->Hash) : "");
  w.Key("height").Uint(tip.recent.empty() ? 0 : tip.recent.back()->Height);
  w.Key("network_id").String(network_id);
  w.Key("protocol").String(kProtocol);
  w.Key("version").String(kVersion);
  w.EndObject();
  return Body(w);
}

// The head as a snapshot of it is written: an empty transaction list as null.
std::shared_ptr<const std::string> HeadBody(const chain::BlockPtr& head) {
  json::Writer w;
  if (head) w.Reserve(512 + 320 * head->Txs.size());  // as core::EncodeBlock
  if (!head) {
    w.Null();
  } else if (head->Txs.empty() && !head->txs_null) {
    // The block is shared and const, so the null mark is set on a copy; with no transactions in
    // it, the copy is small.
    core::Block copy = *head;
    copy.txs_null = true;
    core::WriteBlock(w, copy);
  } else {
    core::WriteBlock(w, *head);
  }
  return Body(w);
}

void WriteBlockRow(json::Writer& w, const core::Block& b) {
  w.BeginObject();
  w.Key("height").Uint(b.Height);
  w.Key("hash").String(HexEncode(b.Hash));
  w.Key("prev_hash").String(HexEncode(b.PrevHash));
  w.Key("miner").String(b.Miner);
  w.Key("time_utc").Int(b.TimeUTC);
  w.Key("target_bits").Uint(b.TargetBits);
  w.Key("nonce").Uint(b.Nonce);
  w.Key("tx_count").Uint(b.Txs.size());
  w.EndObject();
}

// The fields /status and /stats share.
struct Summary {
  uint64_t height = 0;
  std::string head_hash;
  uint32_t target_bits = 0;
};

// Without a head the defaults stand: height 0, an empty hash and target bits 0.
Summary Summarize(const chain::BlockPtr& head) {
  Summary s;
  if (head) {
    s.height = head->Height;
    s.head_hash = HexEncode(head->Hash);
    s.target_bits = head->TargetBits;
  }
  return s;
}

}  // namespace

std::string ChainView::BlocksBody(size_t limit) const {
  size_t count = std::min(limit, row_ends.size());
  std::string list = "[";
  // Each row end lies before the next comma, so a prefix is a valid list. With rows "A,B,C" and
  // ends 1, 3, 5, a limit of 2 copies 3 characters: "A,B".
  if (count > 0) list.append(rows, 0, row_ends[count - 1]);
  list.push_back(']');
  json::Writer w;
  w.BeginObject().Key("blocks").Raw(list);
  w.Key("count").Uint(count).Key("height").Uint(head ? head->Height : 0).EndObject();
  std::string body = w.Take();
  body.push_back('\n');
  return body;
}

std::string HeadEtag(std::span<const uint8_t> hash) {
  std::string tag;
  // Two hex digits a byte and two quotes: 66 characters for a 32-byte hash.
  tag.reserve(2 * hash.size() + 2);
  tag.push_back('"');
  for (uint8_t b : hash) AppendHexByte(tag, b);
  tag.push_back('"');
  return tag;
}

ViewPublisher::ViewPublisher(const chain::Chain& ch, Node& node, ViewSettings settings)
    : ch_(ch), node_(node), settings_(std::move(settings)) {
  // Publishes before the constructor returns, which is why Current never gives null.
  Refresh();
}

std::shared_ptr<const std::string> ChainView::HeadBlock() const {
  // Readers share a const view, so several may ask at once: one encodes the body while the others
  // wait, and later calls reuse it.
  std::call_once(head_block_once_, [this] { head_block_ = HeadBody(head); });
  return head_block_;
}

std::shared_ptr<const ChainView> ViewPublisher::BuildChainView(const chain::Chain::Tip& tip) const {
  auto v = std::make_shared<ChainView>();
  v->head = tip.recent.empty() ? nullptr : tip.recent.back();
  v->network = NetworkBody(tip, ch_.Cfg.NetworkID);
  if (v->head) v->head_etag = HeadEtag(v->head->Hash);
  size_t n = std::min(tip.recent.size(), kBlocksMaxLimit);
  v->row_ends.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    json::Writer w;
    // Counts back from the end, as the tip's recent blocks run oldest to newest and the rows
    // newest first.
    WriteBlockRow(w, *tip.recent[tip.recent.size() - 1 - i]);
    if (i > 0) v->rows.push_back(',');
    v->rows += w.str();
    v->row_ends.push_back(v->rows.size());
  }
  // Has to follow the loop, since BlocksBody reads the head, the rows and their ends.
  v->blocks_default = std::make_shared<const std::string>(v->BlocksBody(kBlocksDefaultLimit));
  return v;
}

void ViewPublisher::Refresh() {
  // Held from the snapshot to the swap; otherwise a slower call could publish an older snapshot
  // over a newer one.
  MutexLock lock(mu_);
  std::shared_ptr<const ReadView> current = Current();
  const chain::BlockPtr known_head = current ? current->chain->head : nullptr;
  // The peer count first, then the chain, each under its own lock.
  const size_t peers = node_.PeerCount();
  const chain::Chain::Tip tip = ch_.TipSnapshot(kBlocksMaxLimit, known_head);
  const chain::BlockPtr head = tip.recent.empty() ? nullptr : tip.recent.back();
  // Compares pointers, not hashes. known_head keeps the old block alive, so a new block cannot
  // appear at the same address. On the first call there is no current view, so one is built even
  // for an empty chain.
  const bool same_head = current && head == known_head;
  if (same_head && tip.mempool_len == current->mempool && peers == current->peers) return;

  auto next = std::make_shared<ReadView>();
  // Sharing the chain part also keeps a /head body that was already encoded.
  next->chain = same_head ? current->chain : BuildChainView(tip);
  next->mempool = tip.mempool_len;
  next->peers = peers;
  const Summary s = Summarize(head);
  const uint64_t reward = nextReward(s.height);
  {
    json::Writer w;
    w.BeginObject();
    w.Key("base").String(settings_.selfBase);
    w.Key("block_time_sec").Int(settings_.block_time_sec);
    w.Key("head_hash").String(s.head_hash);
    w.Key("height").Uint(s.height);
    w.Key("mempool").Uint(next->mempool);
    w.Key("miner").String(settings_.minerAddr);
    w.Key("ok").Bool(true);
    w.Key("peers").Uint(peers);
    w.Key("reward").Uint(reward);
    w.Key("targetBits").Uint(s.target_bits);
    w.EndObject();
    next->status = Body(w);
  }
  {
    json::Writer w;
    w.BeginObject();
    w.Key("block_time_sec").Int(settings_.block_time_sec);
    w.Key("head_hash").String(s.head_hash);
    w.Key("height").Uint(s.height);
    w.Key("mempool").Uint(next->mempool);
    w.Key("ok").Bool(true);
    w.Key("peers").Uint(peers);
    w.Key("reward").Uint(reward);
    w.Key("target_bits").Uint(s.target_bits);
    w.Key("total_supply").Uint(chain::TotalSubsidyThroughHeight(s.height));
    w.EndObject();
    next->stats = Body(w);
  }
  std::shared_ptr<const ReadView> published = std::move(next);
  MutexLock lock_view(view_mu_);
  // After the swap, published holds the old view. It is declared before lock_view and so destroyed
  // after that lock is released, which keeps the freeing of a view out of the readers' way.
  view_.swap(published);
}

}  // namespace norv::norvd
