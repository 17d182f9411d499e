#include "norvd/discovery.h"

#include <algorithm>
#include <map>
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

  // True when `stop` was set before the tick.
  bool Wait(const Stopper& stop) {
    if (stop.WaitUntil(next_)) return true;
    auto now = std::chrono::steady_clock::now();
    next_ += interval_;
    while (next_ + interval_ <= now) next_ += interval_;
    return false;
  }

 private:
  const std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point next_;
};

// The "peer" field of an /addPeer body, or the decoder's error.
Result<std::string> DecodeAddPeer(std::string_view body) {
  std::string peer;
  NORV_RETURN_IF_ERROR(json::DecodeObject(
      body, "addPeerRequest", [&peer](std::string_view key, json::Element value) {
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

bool AnnouncesItself(std::string_view peer, std::string_view from_ip, const HostResolver& resolve) {
  std::string endpoint = PeerEndpoint(peer);
  auto cut = http::CutHost(endpoint);
  if (from_ip.empty() || !cut || cut->host.empty()) return false;
  if (std::string ip = http::CanonicalIP(cut->host); !ip.empty()) return ip == from_ip;
  if (cut->bracketed) return false;  // "[name]" is no host
  // A name: every address it has must be the announcer's, or the node could be made to dial
  // another host through it.
  auto found = resolve(cut->host);
  return found.ok() && !found->empty() &&
         std::all_of(found->begin(), found->end(),
                     [&](const std::string& ip) { return ip == from_ip; });
}

AnnouncementChecks::AnnouncementChecks(Check check, size_t threads) : check_(std::move(check)) {
  for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) {
    threads_.emplace_back([this] { Run(); });
  }
}

AnnouncementChecks::~AnnouncementChecks() { Stop(); }

void AnnouncementChecks::Stop() {
  {
    MutexLock lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

bool AnnouncementChecks::Queue(const std::string& peer, PeerOrigin origin) {
  {
    MutexLock lock(mu_);
    if (stopping_) return false;
    for (const auto& [p, o] : waiting_) {
      if (p == peer) return true;  // the check to come answers this one too
    }
    size_t& of_host = per_host_[origin.announced_from];
    if (waiting_.size() + running_ >= kAnnouncementsPending || of_host >= kAnnouncementsPerHost) {
      if (of_host == 0) per_host_.erase(origin.announced_from);
      return false;
    }
    ++of_host;
    waiting_.emplace_back(peer, std::move(origin));
  }
  wake_.notify_one();
  return true;
}

void AnnouncementChecks::Run() {
  for (;;) {
    std::pair<std::string, PeerOrigin> next;
    {
      MutexLock lock(mu_);
      // The oldest announcement of a host none of whose checks runs: one host's slow checks
      // hold at most one thread, and the other hosts take their turn on the rest.
      auto ready = [this]() NO_THREAD_SAFETY_ANALYSIS {
        return std::find_if(waiting_.begin(), waiting_.end(),
                            [this](const auto& w) NO_THREAD_SAFETY_ANALYSIS {
                              return !running_hosts_.contains(w.second.announced_from);
                            });
      };
      wake_.wait(
          mu_, [&]() NO_THREAD_SAFETY_ANALYSIS { return stopping_ || ready() != waiting_.end(); });
      if (stopping_) return;
      auto it = ready();
      next = std::move(*it);
      waiting_.erase(it);
      running_hosts_.insert(next.second.announced_from);
      ++running_;
    }
    const std::string host = next.second.announced_from;
    check_(next.first, std::move(next.second));
    {
      MutexLock lock(mu_);
      --running_;
      running_hosts_.erase(host);
      if (auto it = per_host_.find(host); it != per_host_.end() && --it->second == 0) {
        per_host_.erase(it);
      }
    }
    wake_.notify_all();  // a check of this host may wait for its turn
  }
}

Response HandleAddPeer(SyncContext& c, const Request& r, AnnouncementChecks* announcements,
                       const HostResolver& resolve) {
  const bool local = isLoopbackRemoteAddr(r.remote_addr);
  std::string from_ip;
  if (!local) {
    // Another host may only make itself known.
    auto hp = http::SplitHostPort(r.remote_addr);
    if (hp.ok()) from_ip = http::CanonicalIP(hp->host);
    if (from_ip.empty() || r.method != "POST") return ErrorResponse(403, "local access only");
  }
  if (r.method != "POST") return http::MethodNotAllowed("POST");
  auto peer = DecodeAddPeer(r.body);
  if (!peer.ok()) {
    return local ? ErrorResponse(400, peer.error().message())
                 : ErrorResponse(403, "local access only");
  }
  std::string p = normalizePeer(*peer);
  if (!local && !AnnouncesItself(p, from_ip, resolve)) {
    return ErrorResponse(403, "local access only");
  }
  if (p.empty() || p == c.node.selfBase || c.node.isPeerBanned(p)) {
    return ErrorResponse(400, "invalid or banned peer");
  }
  PeerOrigin origin;
  if (!local) origin = PeerOrigin{PeerOrigin::Kind::kAnnounced, "", "", from_ip};
  if (!local && announcements != nullptr) {
    // Whoever announces waits for nothing: the operator's own requests share these threads.
    if (!announcements->Queue(p, std::move(origin))) {
      return ErrorResponse(503, "too many announcements being checked");
    }
    Response checking;
    checking.status = 202;
    checking.body = "checking";
    return checking;
  }
  startSync(c, p, std::move(origin));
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
  while (!ticker.Wait(c.stop)) {
    for (const auto& seed : c.seeds) {
      if (!c.node.InBook(seed)) startSync(c, seed);
    }
    for (const auto& target : AddrAskTargets(c.node.UsablePeers(), &turn)) {
      if (c.stop.stopped()) return;
      if (c.node.check_backoff.ListIgnored(target)) continue;
      auto listed = fetchAddr(c, target);
      if (!listed.ok()) {
        c.node.markPeerFailure(target);
        c.node.NoteListsUs(target, false);
        continue;
      }
      c.node.markPeerSuccess(target);
      const PeerOrigin origin{PeerOrigin::Kind::kListed, target, ""};
      bool lists_us = false;
      // Each pass checks at most a few of a list's new addresses, and of one network group, so a
      // list of thousands holds the loop no longer than a short one; the rest wait for later
      // passes (where the endpoints that failed wait out their backoff).
      size_t checks = 0, failed = 0, passed = 0;
      std::map<std::string, size_t> checks_by_group;
      for (const auto& addr : *listed) {
        std::string p = normalizePeer(addr);
        if (p.empty()) continue;
        if (p == c.node.selfBase) {
          lists_us = true;
          continue;
        }
        if (checks >= kChecksPerList || c.node.isPeerBanned(p)) continue;
        const std::string endpoint = PeerEndpoint(p);  // CutHost's views point into it
        auto cut = http::CutHost(endpoint);
        size_t& in_group = checks_by_group[cut ? NetGroup(cut->host) : std::string()];
        if (in_group >= kChecksPerGroup) continue;
        Admission a = startSync(c, p, origin);
        if (a == Admission::kNoCheck) continue;
        ++checks;
        ++in_group;
        ++(a == Admission::kPassed ? passed : failed);
      }
      c.node.NoteListsUs(target, lists_us);
      if (c.node.check_backoff.NoteListChecked(target, failed, passed)) {
        log::Peers().Logf(
            "ignored list " + target,
            "[p2p] ignoring the address lists of {} for {} minutes: {} of its "
            "addresses in a row failed their checks",
            target, std::chrono::duration_cast<std::chrono::minutes>(kIgnoredListWait).count(),
            kListFailuresToIgnore);
      }
    }
  }
}

void announceLoop(Node& node, const Stopper& stop) {
  Ticker ticker(kDiscoveryInterval);
  while (!ticker.Wait(stop)) {
    if (node.selfBase.empty()) continue;
    json::Writer w;
    w.BeginObject().Key("peer").String(node.selfBase).EndObject();
    const std::string body = w.Take();
    // A peer whose last list named this node has it in its book already: nothing to announce.
    for (const auto& target : node.PeersToAnnounceTo()) {
      auto r = node.client.Post(target + "/addPeer", body, "application/json", 0);
      if (r.ok() && (r->status == 403 || r->status == 404)) {
        // It takes no announcement from this host (or has no /addPeer): it answered as it
        // should, and asking again at every tick would change nothing.
        node.markPeerSuccess(target);
        node.NoteAnnounceRefused(target);
        log::Peers().Logf(
            "announce " + target,
            "[p2p] {} refused this node's announcement (status {}); not offered "
            "again for {} minutes",
            target, r->status,
            std::chrono::duration_cast<std::chrono::minutes>(kAnnounceRefusalWait).count());
      } else if (r.ok() && r->status >= 200 && r->status <= 299) {
        node.markPeerSuccess(target);
        node.NoteAnnounced(target);
      } else if (r.ok() && r->status == 503) {
        // Busy with other announcements: offered again at a later tick, no fault of the peer.
      } else {
        node.markPeerFailure(target);
      }
    }
  }
}

}  // namespace norv::norvd
