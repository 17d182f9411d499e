#include "norvd/sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "chain/rules.h"
#include "core/json_form.h"
#include "http/address.h"
#include "norvd/events.h"
#include "norvd/read_view.h"

namespace norv::norvd {
namespace {

using http::ClientResponse;

Result<ClientResponse> Fetch(SyncContext& c, http::Client::Session* via, const std::string& url,
                             size_t limit) {
  return via != nullptr ? via->Get(url, limit) : c.node.client.Get(url, limit);
}

// The error for an answer other than 200: "<what> status %d: %s" with at most kErrorTextShown
// bytes of its text.
Error StatusError(std::string_view what, const ClientResponse& r) {
  // The peer's text, short and inert: it goes into log lines.
  return Error(fmt::format("{} status {}: {}", what, r.status,
                           InertExcerpt(TrimSpace(r.body), kErrorTextShown)));
}

// GETs url and hands back a 200 answer's body; other statuses become StatusError(what).
Result<std::string> FetchBody(SyncContext& c, http::Client::Session* via, const std::string& url,
                              size_t limit, std::string_view what) {
  NORV_ASSIGN_OR_RETURN(ClientResponse r, Fetch(c, via, url, limit));
  if (r.status != 200) return StatusError(what, r);
  return std::move(r.body);
}

// The block a 200 answer read up to `limit` holds; other statuses become StatusError(what).
Result<core::Block> BlockFromAnswer(const ClientResponse& r, size_t limit, std::string_view what) {
  if (r.status != 200) return StatusError(what, r);
  // No block this node takes comes near the limit: an answer beyond it is abandoned unread.
  if (r.truncated) return Error(fmt::format("{} answer larger than {} bytes", what, limit));
  return core::DecodeBlock(r.body);
}

Result<core::Block> FetchBlockAt(SyncContext& c, http::Client::Session* via,
                                 const std::string& peer, const std::string& url, size_t limit,
                                 std::string_view what) {
  if (c.node.isPeerBanned(peer)) return Error("peer banned");
  NORV_ASSIGN_OR_RETURN(ClientResponse r, Fetch(c, via, url, limit));
  return BlockFromAnswer(r, limit, what);
}

// "ip:port" of the address an answer came from ("[::1]:8081" for IPv6); empty when unknown.
std::string ConnectedEndpoint(const ClientResponse& r) {
  if (r.remote_ip.empty()) return "";
  if (r.remote_ip.find(':') != std::string::npos) {
    return fmt::format("[{}]:{}", AsciiLower(r.remote_ip), r.remote_port);
  }
  return fmt::format("{}:{}", r.remote_ip, r.remote_port);
}

// The address of a "host:port" endpoint as http::CanonicalIP ("" for none).
std::string EndpointIP(std::string_view endpoint) {
  auto cut = http::CutHost(endpoint);
  return cut ? http::CanonicalIP(cut->host) : "";
}

}  // namespace

std::chrono::milliseconds NextBackoff(std::chrono::milliseconds backoff) {
  if (backoff >= kMaxBackoff) return backoff;
  return std::min<std::chrono::milliseconds>(backoff * 2, kMaxBackoff);
}

std::chrono::milliseconds PassPause(size_t peers) {
  if (peers <= kHeadPollsPerPause) return kPassPause;
  return kPassPause * static_cast<int64_t>(peers) / static_cast<int64_t>(kHeadPollsPerPause);
}

std::string LocalBaseURL(std::string_view listen_addr) {
  auto cut = http::CutHost(listen_addr);
  if (cut && http::IsUnspecifiedHost(cut->host)) {
    return fmt::format("http://{}{}", cut->bracketed ? "[::1]" : "127.0.0.1", cut->rest);
  }
  return "http://" + std::string(listen_addr);
}

Status checkPeerNetwork(SyncContext& c, std::string_view peer, std::string* endpoint,
                        const http::Client* via) {
  std::string p = normalizePeer(peer);
  if (p.empty()) return Error("empty peer");
  if (c.node.isPeerBanned(p)) return Error("peer banned");
  const http::Client& client = via != nullptr ? *via : c.node.client;
  NORV_ASSIGN_OR_RETURN(ClientResponse r, client.Get(p + "/network", kNetworkReadLimit));
  if (r.status != 200) return StatusError("network", r);
  if (endpoint != nullptr) *endpoint = ConnectedEndpoint(r);
  std::string network_id, genesis_hash;
  uint64_t height = 0;
  NORV_RETURN_IF_ERROR(json::DecodeObject(
      r.body, "peerNetworkInfo", [&](std::string_view key, json::Element v) -> Status {
        if (json::KeyEquals(key, "network_id")) {
          return json::ReadString(v, "peerNetworkInfo.network_id", &network_id);
        }
        if (json::KeyEquals(key, "genesis_hash")) {
          return json::ReadString(v, "peerNetworkInfo.genesis_hash", &genesis_hash);
        }
        if (json::KeyEquals(key, "height")) {
          return json::ReadUint(v, "peerNetworkInfo.height", UINT64_MAX, &height);
        }
        return Ok();
      }));
  if (network_id != c.ch.Cfg.NetworkID) {
    return Error(fmt::format("network mismatch: got {} want {}", InertExcerpt(network_id),
                             c.ch.Cfg.NetworkID),
                 &kOtherNetwork);
  }
  std::string own = HexEncode(c.ch.GenesisHash());
  if (genesis_hash != own) {
    return Error(fmt::format("genesis mismatch: got {} want {}", InertExcerpt(genesis_hash), own),
                 &kOtherNetwork);
  }
  return Ok();
}

Result<std::vector<std::string>> fetchAddr(SyncContext& c, std::string_view peer) {
  std::string p = normalizePeer(peer);
  if (c.node.isPeerBanned(p)) return Error("peer banned");
  NORV_ASSIGN_OR_RETURN(std::string body,
                        FetchBody(c, nullptr, p + "/addr", kAddrReadLimit, "addr"));
  std::vector<std::string> out;
  NORV_RETURN_IF_ERROR(
      json::DecodeObject(body, "addrResp", [&out](std::string_view key, json::Element value) {
        return json::KeyEquals(key, "peers") ? json::ReadStrings(value, "addrResp.peers", &out)
                                             : Ok();
      }));
  return out;
}

Result<std::vector<core::Transaction>> fetchPeerMempool(SyncContext& c, const std::string& peer,
                                                        http::Client::Session* via) {
  NORV_ASSIGN_OR_RETURN(std::string body,
                        FetchBody(c, via, peer + "/mempool/raw", kMempoolReadLimit, "mempool"));
  int64_t count = 0;
  std::vector<core::Transaction> txs;
  auto read_field = [&](std::string_view key, json::Element value) -> Status {
    if (json::KeyEquals(key, "count")) return json::ReadInt(value, "mempoolResp.count", &count);
    if (!json::KeyEquals(key, "txs")) return Ok();
    txs.clear();
    return json::ForEachItem(value, "mempoolResp.txs", "[]*types.Transaction",
                             [&txs](json::Element item) -> Status {
                               core::Transaction tx;
                               NORV_RETURN_IF_ERROR(core::ReadTransaction(item, &tx));
                               txs.push_back(std::move(tx));
                               return Ok();
                             });
  };
  NORV_RETURN_IF_ERROR(json::DecodeObject(body, "mempoolResp", read_field));
  if (count < 0 || static_cast<uint64_t>(count) != txs.size()) {
    return Error("mempool count mismatch");
  }
  if (txs.size() > kMaxPeerMempool) {
    return Error(fmt::format("peer mempool too large: {}", txs.size()));
  }
  return txs;
}

Result<core::Block> fetchHead(SyncContext& c, const std::string& peerBase,
                              http::Client::Session* via) {
  return FetchBlockAt(c, via, peerBase, peerBase + "/head", kHeadReadLimit, "head");
}

Result<std::optional<core::Block>> fetchHeadUnlessKnown(SyncContext& c, const std::string& peerBase,
                                                        http::Client::Session& via,
                                                        const core::Block* known) {
  if (c.node.isPeerBanned(peerBase)) return Error("peer banned");
  const std::string known_tag = known != nullptr ? HeadEtag(known->Hash) : "";
  const auto local = c.ch.HeadSummary();
  std::string local_tag;
  if (local && (known == nullptr || local->hash != known->Hash)) local_tag = HeadEtag(local->hash);
  std::string tags = known_tag;
  if (!local_tag.empty()) tags += tags.empty() ? local_tag : ", " + local_tag;
  NORV_ASSIGN_OR_RETURN(ClientResponse r,
                        via.GetIfNoneMatch(peerBase + "/head", kHeadReadLimit, tags));
  if (r.status == 304) {
    if (local_tag.empty() || (!known_tag.empty() && r.etag == known_tag)) {
      if (known != nullptr) return std::optional<core::Block>();
    } else if (r.etag == local_tag) {
      auto head = c.ch.HeadSnapshot();
      if (head && head->Hash == local->hash) return head;
    }
    NORV_ASSIGN_OR_RETURN(core::Block head, fetchHead(c, peerBase, &via));
    return std::optional<core::Block>(std::move(head));
  }
  NORV_ASSIGN_OR_RETURN(core::Block head, BlockFromAnswer(r, kHeadReadLimit, "head"));
  return std::optional<core::Block>(std::move(head));
}

Result<core::Block> fetchBlock(SyncContext& c, const std::string& peerBase, uint64_t height,
                               http::Client::Session* via) {
  return FetchBlockAt(c, via, peerBase, fmt::format("{}/block?height={}", peerBase, height),
                      kBlockReadLimit, "block");
}

Result<FetchedBlock> fetchBlockText(SyncContext& c, const std::string& peerBase, uint64_t height,
                                    http::Client::Session* via) {
  if (c.node.isPeerBanned(peerBase)) return Error("peer banned");
  NORV_ASSIGN_OR_RETURN(
      ClientResponse r,
      Fetch(c, via, fmt::format("{}/block?height={}", peerBase, height), kBlockReadLimit));
  NORV_ASSIGN_OR_RETURN(core::Block block, BlockFromAnswer(r, kBlockReadLimit, "block"));
  return FetchedBlock{std::move(r.body), std::move(block)};
}

Status submitLocal(SyncContext& c, const core::Block* block, http::Client::Session* via) {
  if (block == nullptr) return Error("nil block");
  return submitLocalText(c, core::EncodeBlock(*block), via);
}

Status submitLocalText(SyncContext& c, std::string_view body, http::Client::Session* via) {
  std::string url = LocalBaseURL(c.rpc_addr) + "/submitBlock";
  NORV_ASSIGN_OR_RETURN(ClientResponse r,
                        via != nullptr
                            ? via->Post(url, body, "application/json", kErrorTextLimit)
                            : c.node.client.Post(url, body, "application/json", kErrorTextLimit));
  if (r.status == 200 || r.status == 202) return Ok();
  return StatusError("submitBlock", r);
}

void SortForPool(std::vector<core::Transaction>& txs) {
  struct Keyed {
    std::optional<std::string> sender;
    core::Transaction tx;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(txs.size());
  for (auto& tx : txs) {
    auto from = tx.FromAddress();
    keyed.push_back({from.ok() ? std::optional<std::string>(*from) : std::nullopt, std::move(tx)});
  }
  // A transaction without a sender compares as neither before nor after its neighbours but by
  // position, so it splits the list: each run between two of them is sorted on its own.
  auto less = [](const Keyed& a, const Keyed& b) {
    if (*a.sender != *b.sender) return *a.sender < *b.sender;
    return a.tx.Nonce < b.tx.Nonce;
  };
  auto run = keyed.begin();
  while (run != keyed.end()) {
    auto end = std::find_if(run, keyed.end(), [](const Keyed& k) { return !k.sender; });
    std::stable_sort(run, end, less);
    run = end == keyed.end() ? end : end + 1;
  }
  txs.clear();
  for (auto& k : keyed) txs.push_back(std::move(k.tx));
}

Admission startSync(SyncContext& c, std::string_view peer, PeerOrigin origin) {
  std::string p = normalizePeer(peer);
  if (p.empty() || p == c.node.selfBase || c.node.isPeerBanned(p)) return Admission::kNoCheck;
  // Every peer lists and announces itself to every other every 2 seconds: one admitted lately and
  // in good standing is in the book, saved, and has its task.
  if (c.node.AdmittedRecently(p, origin.named())) return Admission::kNoCheck;
  // Judged on the URL first, so that a refused address costs no request.
  if (!c.node.MayAdmit(p, origin)) return Admission::kNoCheck;
  // What a peer lists costs it nothing to write: an endpoint that failed is not asked again
  // before its wait is over, however many paths or names the lists give it.
  const bool listed = origin.kind == PeerOrigin::Kind::kListed;
  const std::string endpoint = listed ? PeerEndpoint(p) : std::string();
  if (listed && !c.node.check_backoff.MayCheck(endpoint)) return Admission::kNoCheck;
  // A saved peer (many may have gone away) and an announcement from another host (cheap to make,
  // checked on threads shared with every other host's) get the short time-out.
  Status s = checkPeerNetwork(
      c, p, &origin.endpoint,
      origin.kind == PeerOrigin::Kind::kFile || origin.kind == PeerOrigin::Kind::kAnnounced
          ? &c.node.saved_peer_client
          : nullptr);
  if (!s.ok() && s.error().Is(kOtherNetwork) && c.node.RemovePeer(p)) {
    // A peer that moved to another network or genesis is of no use from now on.
    log::Logf("[p2p] removed peer {}: {}", p, s.error().message());
    c.node.savePeers();
  }
  if (!s.ok()) {
    c.node.markPeerFailure(p);
    if (listed) c.node.check_backoff.NoteFailure(endpoint);
    log::Peers().Logf("rejected " + (listed ? endpoint : p), "[p2p] rejected peer {}: {}", p,
                      s.error().message());
    return Admission::kFailed;
  }
  if (listed) c.node.check_backoff.NoteSuccess(endpoint);
  if (origin.kind == PeerOrigin::Kind::kAnnounced &&
      EndpointIP(origin.endpoint) != origin.announced_from) {
    // Its name led elsewhere than the host that announced it (it resolved anew).
    log::Peers().Logf("rejected " + p, "[p2p] rejected peer {}: it answered at {}, not at {}", p,
                      origin.endpoint, origin.announced_from);
    return Admission::kFailed;
  }
  // Judged again on the address it answered at: another name for a known endpoint is an alias.
  c.node.addPeer(p, origin);
  if (!c.node.InBook(p)) return Admission::kPassed;
  c.node.savePeers();
  if (!c.node.MarkSyncing(p)) return Admission::kPassed;
  if (!c.tasks.Spawn([&c, p] { syncFromPeer(c, p); })) c.node.EndSyncing(p);  // stopping
  return Admission::kPassed;
}

void SyncContext::EndTasks() {
  stop.Stop();
  node.client.Cancel();
  node.saved_peer_client.Cancel();
  tasks.JoinAll();
}

namespace {

// One peer's synchronisation task; its state lives only here.
class SyncTask {
 public:
  SyncTask(SyncContext& c, std::string peer) : c_(c), peer_(std::move(peer)), via_(c.node.client) {}

  // Runs until the peer leaves the book (an operator-named peer took its place).
  void Run() {
    while (!c_.stop.stopped() && c_.node.InBook(peer_)) Pass();
    if (c_.stop.stopped()) {
      c_.node.EndSyncing(peer_);
      return;
    }
    c_.progress->ForgetPeer(peer_);
    c_.node.EndSyncing(peer_);
    log::Logf("[p2p] stopped syncing with {}: no longer in the peer book", peer_);
  }

 private:
  void Pass() {
    // A peer that announced itself under a name is dialed at the address it announced from, on
    // every request of this task, whatever the name comes to resolve to (DNS rebinding).
    pin_ = c_.node.PinOf(peer_);
    if (pin_) via_.Pin(pin_->host, pin_->port, pin_->ip);
    if (c_.node.isPeerBanned(peer_)) {
      c_.progress->ForgetPeer(peer_);
      log::Peers().Logf("banned " + peer_,
                        "[p2p] peer temporarily banned, waiting before retry: {}", peer_);
      c_.stop.WaitFor(kBannedWait);
      return;
    }
    Status fetched = FetchHead();
    if (fetched.ok() != answering_) {
      answering_ = fetched.ok();
      c_.node.NoteHeadAnswered(peer_, answering_);
    }
    if (!fetched.ok()) {
      last_head_.reset();
      c_.progress->ForgetPeer(peer_);
      log::Peers().Logf("head " + peer_, "[p2p] head err ({}): {}", peer_,
                        fetched.error().message());
      c_.stop.WaitFor(backoff_);
      backoff_ = NextBackoff(backoff_);
      return;
    }
    const core::Block* head = &*last_head_;
    // A head counts (for /sync, and as a success of the peer) only with its proof of work, and
    // only while the peer serves the blocks below it: a claimed height costs nothing to write.
    // (The genesis block, at height 0, carries none.)
    bool failed = head->Height != 0 && !chain::HeaderCarriesWork(*head);
    if (failed) {
      c_.node.markPeerFailure(peer_);
      log::Peers().Logf("head " + peer_, "[p2p] head err ({}): head without its proof of work",
                        peer_);
    } else {
      c_.progress->NotePeerHeight(peer_, head->Height);
    }
    auto local_head = c_.ch.HeadSummary();
    if (local_head && !failed) {
      if (head->Height == local_head->height + 1 && head->PrevHash == local_head->hash) {
        // The peer's head extends this node's: it is the one block to fetch, and it is here.
        SubmitHead(*head);
      } else if (head->Height > local_head->height && !PostedAlready(*head, local_head->hash)) {
        if (CatchUp(local_head->height, head->Height)) {
          NotePosted(*head);
        } else {
          failed = true;
        }
      }
      if (!failed) RecoverPool(*head);
    }
    if (failed) {
      // Failures count towards a ban, and the task waits longer after each.
      c_.progress->ForgetPeer(peer_);
      c_.stop.WaitFor(backoff_);
      backoff_ = NextBackoff(backoff_);
      return;
    }
    c_.node.markPeerSuccess(peer_);
    c_.stop.WaitFor(PassPause(c_.node.PeerCount()));
    backoff_ = kFirstBackoff;
  }

  // Brings last_head_ to the peer's head: asked only to send it when it is neither last_head_ nor
  // this node's head.
  Status FetchHead() {
    NORV_ASSIGN_OR_RETURN(
        std::optional<core::Block> head,
        fetchHeadUnlessKnown(c_, peer_, via_, last_head_ ? &*last_head_ : nullptr));
    if (head) last_head_ = std::move(*head);
    return Ok();
  }

  void SubmitHead(const core::Block& head) {
    Status s = submitLocal(c_, &head, &via_);
    if (!s.ok()) {
      c_.node.markPeerFailure(peer_);
      log::Peers().Logf("submit " + peer_, "[p2p] submit block {} err: {}", head.Height,
                        s.error().message());
      return;
    }
    c_.node.markPeerSuccess(peer_);
    c_.node.NoteUseful(peer_);
    log::Logf("[p2p] synced branch block height={} from={}", head.Height, peer_);
  }

  // Finds the highest height at or below local_h where both chains hold the same block (or where
  // the walk had to stop), then fetches and submits the peer's blocks above it up to remote_h.
  // A branch posted in full that did not become this node's chain (it has less work, though it is
  // longer) is not fetched and posted again on every pass while neither head moves: its blocks are
  // known here already, and a node on a heavier, shorter chain would otherwise fetch the whole
  // branch from every such peer every 0.7 s. After the seen-block window it is posted once more.
  bool PostedAlready(const core::Block& head, const Bytes& local_hash) const {
    return posted_ && posted_->remote == head.Hash && posted_->local == local_hash &&
           std::chrono::steady_clock::now() - posted_->at < kSeenBlockWindow;
  }
  void NotePosted(const core::Block& head) {
    auto now_head = c_.ch.HeadSummary();
    if (!now_head || now_head->hash == head.Hash) {
      posted_.reset();
      return;
    }
    posted_ = Posted{head.Hash, now_head->hash, std::chrono::steady_clock::now()};
  }

  // Returns true when every block up to remote_h was posted.
  bool CatchUp(uint64_t local_h, uint64_t remote_h) {
    uint64_t common_h = local_h;
    for (;;) {
      auto local = c_.ch.BlockSnapshot(static_cast<int64_t>(common_h));
      if (!local.ok()) {
        log::Logf("[p2p] local block {} err: {}", common_h, local.error().message());
        break;
      }
      auto remote = fetchBlock(c_, peer_, common_h, &via_);
      if (!remote.ok()) {
        log::Peers().Logf("block " + peer_, "[p2p] remote block {} err ({}): {}", common_h, peer_,
                          remote.error().message());
        c_.node.markPeerFailure(peer_);
        return false;
      }
      if (local->Hash == remote->Hash || common_h == 0) break;
      --common_h;
    }
    if (remote_h <= common_h) return true;
    // A short run is fetched on the task's connection; a longer one ahead of its posting, on
    // connections of its own, each block's signatures checked on the way (and remembered, so
    // that its acceptance here finds them done).
    std::vector<std::unique_ptr<http::Client::Session>> lanes;  // outlives `ahead`'s threads
    std::optional<FetchAhead> ahead;
    if (remote_h - common_h > kFetchAheadFrom) {
      for (size_t i = 0; i < kFetchLanes; ++i) {
        lanes.push_back(std::make_unique<http::Client::Session>(c_.node.client));
        if (pin_) lanes.back()->Pin(pin_->host, pin_->port, pin_->ip);
      }
      ahead.emplace(common_h + 1, remote_h, kFetchLanes, kFetchWindow,
                    [this, &lanes](uint64_t h, size_t lane) -> Result<FetchedBlock> {
                      NORV_ASSIGN_OR_RETURN(FetchedBlock f,
                                            fetchBlockText(c_, peer_, h, lanes[lane].get()));
                      c_.ch.RememberSignatures(f.block);
                      return f;
                    });
    }
    for (uint64_t h = common_h + 1; h > common_h && h <= remote_h; ++h) {
      auto block = ahead ? ahead->Next() : fetchBlockText(c_, peer_, h, &via_);
      if (!block.ok()) {
        log::Peers().Logf("block " + peer_, "[p2p] fetch block {} err ({}): {}", h, peer_,
                          block.error().message());
        c_.node.markPeerFailure(peer_);
        return false;
      }
      Status s = submitLocalText(c_, block->text, &via_);
      if (!s.ok()) {
        c_.node.markPeerFailure(peer_);
        log::Peers().Logf("submit " + peer_, "[p2p] submit block {} err: {}", h,
                          s.error().message());
        return false;
      }
      c_.node.markPeerSuccess(peer_);
      c_.node.NoteUseful(peer_);
      log::Logf("[p2p] synced branch block height={} from={}", h, peer_);
    }
    return true;
  }

  // Takes over the peer's pending transactions while both heads are the same block, at most once
  // every 5 s.
  void RecoverPool(const core::Block& head) {
    auto now_head = c_.ch.HeadSummary();
    if (!now_head || now_head->hash != head.Hash) return;
    auto now = std::chrono::steady_clock::now();
    if (last_mempool_sync_ && now - *last_mempool_sync_ < kMempoolSyncSpacing) return;
    last_mempool_sync_ = now;  // a failed attempt counts too
    auto pending = fetchPeerMempool(c_, peer_, &via_);
    if (!pending.ok()) {
      log::Peers().Logf("mempool " + peer_, "[p2p] mempool sync err ({}): {}", peer_,
                        pending.error().message());
      return;
    }
    SortForPool(*pending);
    int admitted = 0;
    for (auto& tx : *pending) {
      std::optional<core::Transaction> told;
      if (c_.events != nullptr) told = tx;
      if (!c_.ch.SubmitTx(std::move(tx)).ok()) continue;
      ++admitted;
      if (told) c_.events->OnTxAdmitted(*told);
    }
    c_.metrics->txs_recovered.Add(static_cast<uint64_t>(admitted));
    if (admitted > 0) log::Logf("[p2p] recovered {} pending tx(s) from={}", admitted, peer_);
  }

  SyncContext& c_;
  const std::string peer_;
  http::Client::Session via_;     // keeps this task's connections to the peer and to this node open
  std::optional<Node::Pin> pin_;  // where the peer is dialed, when it announced itself by name
  std::chrono::milliseconds backoff_ = kFirstBackoff;
  std::optional<core::Block> last_head_;  // the peer's head as it last answered
  bool answering_ = true;                 // whether the last head request was answered
  struct Posted {
    Bytes remote;  // the peer's head whose branch was posted in full
    Bytes local;   // this node's head after it, which the branch did not replace
    std::chrono::steady_clock::time_point at;
  };
  std::optional<Posted> posted_;
  std::optional<std::chrono::steady_clock::time_point> last_mempool_sync_;
};

}  // namespace

void syncFromPeer(SyncContext& c, std::string peerBase) {
  std::string p = normalizePeer(peerBase);
  if (p.empty() || p == c.node.selfBase || c.node.isPeerBanned(p)) return;
  SyncTask(c, std::move(p)).Run();
}

}  // namespace norv::norvd
