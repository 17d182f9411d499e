#include "norvd/sync.h"

#include <fmt/format.h>

#include <thread>

#include "base/hex.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"

namespace norv::norvd {

Status checkPeerNetwork(SyncContext& c, std::string_view peer) {
  std::string p = normalizePeer(peer);
  if (p.empty()) return Error("empty peer");
  if (c.node.isPeerBanned(p)) return Error("peer banned");
  auto r = c.node.client.Get(p + "/network", kNetworkReadLimit);
  if (!r.ok()) return r.error();
  if (r->status != 200) {
    return Error(fmt::format("network status {}: {}", r->status, TrimSpace(r->body)));
  }
  json::Parser parser;
  auto doc = parser.Parse(r->body);
  if (!doc.ok()) return doc.error();
  std::string network_id, genesis_hash;
  uint64_t height = 0;
  if (!doc->is_null()) {
    simdjson::dom::object obj;
    if (doc->get_object().get(obj) != simdjson::SUCCESS) {
      return json::TypeError(*doc, "peerNetworkInfo", "object");
    }
    for (auto f : obj) {
      Status s = Ok();
      if (json::KeyEquals(f.key, "network_id")) {
        s = json::ReadString(f.value, "peerNetworkInfo.network_id", &network_id);
      } else if (json::KeyEquals(f.key, "genesis_hash")) {
        s = json::ReadString(f.value, "peerNetworkInfo.genesis_hash", &genesis_hash);
      } else if (json::KeyEquals(f.key, "height")) {
        s = json::ReadUint(f.value, "peerNetworkInfo.height", UINT64_MAX, &height);
      }
      NORV_RETURN_IF_ERROR(s);
    }
  }
  if (network_id != c.ch.Cfg.NetworkID) {
    return Error(fmt::format("network mismatch: got {} want {}", network_id, c.ch.Cfg.NetworkID));
  }
  std::string own = HexEncode(c.ch.GenesisHash());
  if (genesis_hash != own) {
    return Error(fmt::format("genesis mismatch: got {} want {}", genesis_hash, own));
  }
  return Ok();
}

void startSync(SyncContext& c, std::string_view peer) {
  std::string p = normalizePeer(peer);
  if (p.empty() || p == c.node.selfBase || c.node.isPeerBanned(p)) return;
  Status s = checkPeerNetwork(c, p);
  if (!s.ok()) {
    c.node.markPeerFailure(p);
    log::Logf("[p2p] rejected peer {}: {}", p, s.error().message());
    return;
  }
  c.node.addPeer(p);
  c.node.savePeers();
  if (!c.node.MarkSyncing(p)) return;
  std::thread([&c, p] { syncFromPeer(c, p); }).detach();
}

void syncFromPeer(SyncContext&, std::string) {}

}  // namespace norv::norvd
