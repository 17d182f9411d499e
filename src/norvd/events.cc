/*
 * Turns changes of the chain and the pool into server-sent events for the open streams. Handle
 * registers a stream and, when it is the first, remembers the main chain; OnChainChange compares
 * that memory with the new tip, tells the reorg and the new blocks, and keeps the tip for the next
 * comparison. Registered streams get their events through Broadcast, under mu_, which also forgets
 * those that take no more text. The chain is read before mu_ is taken, so the locks never nest.
 */
#include "norvd/events.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "base/hex.h"
#include "base/json.h"
#include "http/address.h"
#include "norvd/handlers.h"

namespace norv::norvd {
namespace {

std::string BlockJSON(const core::Block& b, size_t mempool) {
  json::Writer w;
  w.BeginObject();
  w.Key("height").Uint(b.Height);
  w.Key("hash").String(HexEncode(b.Hash));
  w.Key("prev").String(HexEncode(b.PrevHash));
  w.Key("time").Int(b.TimeUTC);
  w.Key("txs").Uint(b.Txs.size());
  w.Key("target_bits").Uint(b.TargetBits);
  w.Key("mempool").Uint(mempool);
  w.EndObject();
  return w.Take();
}

}  // namespace

// The blank line ends the event. `json` must hold no raw line break, since only its first line
// would carry the "data: " prefix.
std::string EventText(std::string_view name, std::string_view json) {
  return fmt::format("event: {}\ndata: {}\n\n", name, json);
}

EventHub::EventHub(size_t max_clients, size_t max_backlog, size_t max_per_address)
    : max_clients_(max_clients), max_backlog_(max_backlog), max_per_address_(max_per_address) {}

void EventHub::ForgetEnded() {
  std::erase_if(streams_, [](const Client& c) { return c.stream->Ended(); });
}

namespace {

http::Response StreamAnswer(std::shared_ptr<http::EventStream> stream) {
  http::Response res;
  res.SetHeader("Content-Type", "text/event-stream; charset=utf-8");
  res.SetHeader("Cache-Control", "no-cache");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.stream = std::move(stream);
  return res;
}

}  // namespace

http::Response EventHub::Handle(const chain::Chain& ch, const http::Request& r) {
  if (r.head) {
    // The header a GET gets, over a stream that is already over: nothing is registered.
    auto ended = std::make_shared<http::EventStream>(0);
    ended->Close();
    return StreamAnswer(std::move(ended));
  }
  // The port is cut off so that all connections of one client count together; a remote address
  // that does not split is counted as it stands.
  std::string address = r.remote_addr;
  if (auto hp = http::SplitHostPort(r.remote_addr); hp.ok()) address = http::CanonicalIP(hp->host);
  auto head = ch.HeadSnapshot();
  json::Writer hello;
  hello.BeginObject();
  hello.Key("height").Uint(head ? head->Height : 0);
  hello.Key("hash").String(head ? HexEncode(head->Hash) : "");
  hello.EndObject();

  auto stream = std::make_shared<http::EventStream>(max_backlog_);
  // Taken before the lock, so a block may join in between. It is then above the remembered tip and
  // is told at the next change.
  const chain::Chain::Tip tip = ch.TipSnapshot(kEventChainMemory);
  {
    MutexLock lock(mu_);
    ForgetEnded();
    // Only for the first stream: with others open, a newer tip stored here would make
    // OnChainChange skip blocks they have not been told.
    if (streams_.empty()) Remember(tip);  // the chain is followed while streams are open
    const auto same_address = std::count_if(streams_.begin(), streams_.end(),
                                            [&](const Client& c) { return c.address == address; });
    if (streams_.size() >= max_clients_ || static_cast<size_t>(same_address) >= max_per_address_) {
      refused.Add();
      return http::ErrorResponse(503, "too many event streams");
    }
    // What a reconnecting client waits, then where the chain stands.
    stream->Push("retry: 3000\n\n" + EventText("hello", hello.Take()));
    // Registered only after hello is queued, so no broadcast can come before it.
    streams_.push_back(Client{stream, std::move(address)});
  }
  return StreamAnswer(std::move(stream));
}

// The predicate does the sending: false keeps a stream that took the text, true forgets one that
// refused it. Only an overflow counts as dropped, not a stream that ended otherwise. `counts` is
// false for keep-alives, which are no events.
void EventHub::Broadcast(std::string_view text, bool counts) {
  std::erase_if(streams_, [&](const Client& c) {
    const auto& s = c.stream;
    if (s->Push(text)) {
      if (counts) sent.Add();
      return false;
    }
    if (s->Overflowed()) dropped.Add();
    return true;
  });
}

void EventHub::Remember(const chain::Chain::Tip& tip) {
  chain_.clear();
  for (const auto& b : tip.recent) chain_.emplace_back(b->Height, b->Hash);
  known_head_ = tip.recent.empty() ? nullptr : tip.recent.back();
}

void EventHub::OnChainChange(const chain::Chain& ch) {
  chain::BlockPtr known;
  {
    MutexLock lock(mu_);
    if (streams_.empty()) {
      chain_.clear();
      known_head_ = nullptr;
      return;
    }
    known = known_head_;
  }
  // Read without the hub's lock: the chain's locks are never taken under it. With the head known,
  // the tip holds the head alone.
  const chain::Chain::Tip tip = ch.TipSnapshot(kEventChainMemory, known);
  MutexLock lock(mu_);
  if (tip.recent.empty() || chain_.empty()) return;
  const auto& head = tip.recent.back();
  // The hash is compared as well because another call may have told this head while the lock was
  // released. Past this line the head is new, so the tip is not the head-only one and is fit to
  // compare and remember.
  if (head == known || chain_.back().second == head->Hash) return;  // the pool alone changed

  // Where the new chain meets what was known: the highest height both hold the same block at.
  std::optional<uint64_t> fork;
  {
    const uint64_t first = tip.recent.front()->Height;
    // Newest first, so the first match is the highest. If 1 to 10 were known and the new chain
    // differs from 8 up to 11, the match is 7: the reorg has depth 10 - 7 = 3, and blocks 8 to 11
    // follow. A plain extension matches at the old head and tells no reorg. Heights outside the
    // tip are skipped, which keeps the index below in range.
    for (auto it = chain_.rbegin(); it != chain_.rend() && !fork; ++it) {
      if (it->first < first || it->first > head->Height) continue;
      if (tip.recent[it->first - first]->Hash == it->second) fork = it->first;
    }
    const uint64_t old_height = chain_.back().first;
    if (!fork || *fork < old_height) {
      // The head left the branch it was on.
      const uint64_t oldest = std::min(first, chain_.front().first);
      // With no shared block, the fork is put just below the oldest block held on either side:
      // with 1001 the oldest and 2000 the old head, base is 1000 and depth 1000.
      const uint64_t base = fork ? *fork : (oldest > 0 ? oldest - 1 : 0);
      json::Writer w;
      w.BeginObject();
      w.Key("depth").Uint(old_height - base);
      w.Key("fork_height").Uint(base);
      w.Key("old_head").String(HexEncode(chain_.back().second));
      w.Key("new_head").String(HexEncode(head->Hash));
      w.EndObject();
      Broadcast(EventText("reorg", w.Take()), true);
    }
  }
  // Each main-chain block above the fork.
  const uint64_t from = fork ? *fork + 1 : 0;
  for (const auto& b : tip.recent) {
    if (b->Height >= from) Broadcast(EventText("block", BlockJSON(*b, tip.mempool_len)), true);
  }
  // Still under the lock that covered the broadcasts, so a concurrent change compares with what
  // was just told and repeats nothing.
  Remember(tip);
}

void EventHub::OnTxAdmitted(const core::Transaction& tx) {
  // Built once, before the lock, and shared by all streams.
  const std::string text = EventText("tx", PoolRowJSON(tx));
  MutexLock lock(mu_);
  Broadcast(text, true);
}

void EventHub::KeepAlive() {
  MutexLock lock(mu_);
  Broadcast(": keep-alive\n\n", false);
}

void EventHub::KeepAliveLoop(const Stopper& stop) {
  while (!stop.WaitFor(kEventKeepAlive)) KeepAlive();
}

size_t EventHub::Clients() {
  MutexLock lock(mu_);
  ForgetEnded();
  return streams_.size();
}

}  // namespace norv::norvd
