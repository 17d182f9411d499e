#include "norvd/discovery.h"

#include <algorithm>
#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "norvd/handlers.h"

namespace norv::norvd {
namespace {

using http::ErrorResponse;
using http::Request;
using http::Response;

// Ticks at a fixed interval, the first one interval after construction. A pass that overruns
// leaves one tick pending (the next Wait returns at once); further missed ticks are dropped.
class Ticker {
 public:
  explicit Ticker(std::chrono::steady_clock::duration interval)
      : interval_(interval), next_(std::chrono::steady_clock::now() + interval) {}

  void Wait() {
    std::this_thread::sleep_until(next_);
    auto now = std::chrono::steady_clock::now();
    next_ += interval_;
    while (next_ + interval_ <= now) next_ += interval_;
  }

 private:
  const std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point next_;
};

// The "peer" field of an /addPeer body, or the decoder's error.
Result<std::string> DecodeAddPeer(std::string_view body) {
  std::string peer;
  NORV_RETURN_IF_ERROR(
      json::DecodeObject(body, "addPeerRequest", [&peer](std::string_view key, json::Element value) {
        return json::KeyEquals(key, "peer") ? json::ReadString(value, "addPeerRequest.peer", &peer)
                                            : Ok();
      }));
  return peer;
}

}  // namespace

Response HandlePeers(Node& node, const Request&) {
  std::vector<std::string> list = node.UsablePeers();
  std::sort(list.begin(), list.end());
  json::Writer w;
  w.BeginObject().Key("peers").BeginArray();
  for (const auto& p : list) w.String(p);
  w.EndArray().EndObject();
  std::string body = w.Take();
  body.push_back('\n');
  return http::JsonResponse(std::move(body));
}

Response HandleAddPeer(SyncContext& c, const Request& r) {
  if (!isLoopbackRemoteAddr(r.remote_addr)) return ErrorResponse(403, "local access only");
  if (r.method != "POST") return http::MethodNotAllowed("POST");
  auto peer = DecodeAddPeer(r.body);
  if (!peer.ok()) return ErrorResponse(400, peer.error().message());
  std::string p = normalizePeer(*peer);
  if (p.empty() || p == c.node.selfBase || c.node.isPeerBanned(p)) {
    return ErrorResponse(400, "invalid or banned peer");
  }
  startSync(c, p);
  Response ok;
  ok.body = "ok";  // no content type: the server labels it as plain text
  return ok;
}

std::vector<std::string> AddrAskTargets(std::vector<std::string> usable, size_t* turn) {
  const size_t n = usable.size();
  if (n <= kAddrAsksPerTick) return usable;
  std::vector<std::string> out;
  out.reserve(kAddrAsksPerTick);
  for (size_t i = 0; i < kAddrAsksPerTick; ++i) out.push_back(std::move(usable[(*turn + i) % n]));
  *turn = (*turn + kAddrAsksPerTick) % n;
  return out;
}

void discoveryLoop(SyncContext& c) {
  Ticker ticker(kDiscoveryInterval);
  size_t turn = 0;
  for (;;) {
    ticker.Wait();
    for (const auto& seed : c.seeds) {
      if (!c.node.InBook(seed)) startSync(c, seed);
    }
    for (const auto& target : AddrAskTargets(c.node.UsablePeers(), &turn)) {
      auto listed = fetchAddr(c, target);
      if (!listed.ok()) {
        c.node.markPeerFailure(target);
        c.node.NoteListsUs(target, false);
        continue;
      }
      c.node.markPeerSuccess(target);
      const PeerOrigin origin{PeerOrigin::Kind::kListed, target, ""};
      bool lists_us = false;
      for (const auto& addr : *listed) {
        std::string p = normalizePeer(addr);
        if (p.empty()) continue;
        if (p == c.node.selfBase) {
          lists_us = true;
          continue;
        }
        if (!c.node.isPeerBanned(p)) startSync(c, p, origin);
      }
      c.node.NoteListsUs(target, lists_us);
    }
  }
}

void announceLoop(Node& node) {
  Ticker ticker(kDiscoveryInterval);
  for (;;) {
    ticker.Wait();
    if (node.selfBase.empty()) continue;
    json::Writer w;
    w.BeginObject().Key("peer").String(node.selfBase).EndObject();
    const std::string body = w.Take();
    // A peer whose last list named this node has it in its book already: nothing to announce.
    for (const auto& target : node.PeersToAnnounceTo()) {
      if (node.postJSON(target + "/addPeer", body).ok()) {
        node.markPeerSuccess(target);
      } else {
        node.markPeerFailure(target);
      }
    }
  }
}

}  // namespace norv::norvd
