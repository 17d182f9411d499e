// Peer discovery: the endpoints that list the peer book (/peers, /addr) and admit a peer
// (/addPeer), and the loops that learn peers from the known ones and announce this node to them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/thread_annotations.h"
#include "http/address.h"
#include "http/message.h"
#include "norvd/node.h"
#include "norvd/sync.h"

namespace norv::norvd {

inline constexpr size_t kAddPeerLimit = 1 << 20;
inline constexpr auto kDiscoveryInterval = std::chrono::seconds(2);
// The most peers whose /addr the discovery loop asks at one tick.
inline constexpr size_t kAddrAsksPerTick = 8;
// The most network checks one list's addresses get at one tick, and of those the most in one
// network group.
inline constexpr size_t kChecksPerList = 8;
inline constexpr size_t kChecksPerGroup = 2;

// The peers the discovery loop asks at a tick: all of them up to kAddrAsksPerTick, else the
// kAddrAsksPerTick after the last one asked (*turn, moved on), in turn, so that each is asked
// every ceil(n / kAddrAsksPerTick) ticks.
std::vector<std::string> AddrAskTargets(std::vector<std::string> usable, size_t* turn);

// /peers and /addr: {"peers":[...]} with the usable peers in ascending byte order.
http::Response HandlePeers(Node& node, const http::Request& r);

// The hosts a name resolves to (http::ResolveHost), replaceable in tests.
using HostResolver = std::function<Result<std::vector<std::string>>(std::string_view host)>;

// True when `peer` (a normalised peer URL) names the host an announcement came from: its host is
// the literal address `from_ip` (an http::CanonicalIP), or a name that resolves to that address
// and to no other. A node takes such an announcement from another host: it makes the node dial
// only the host that sent it.
bool AnnouncesItself(std::string_view peer, std::string_view from_ip, const HostResolver& resolve);

// The network checks of peers that announced themselves from other hosts, run on threads of their
// own so that no request waits for them: at most kAnnouncementsPending waiting or running in all
// and kAnnouncementsPerHost per announcing host, one host's checks one at a time (so the other
// hosts' go on beside them); an announcement already waiting is not queued twice. Each check has
// the short time-out of a saved peer's (kSavedPeerCheckTimeout).
//
// Thread safety: every method may be called from any thread; mu_ is a leaf. Stop (and the
// destructor) drop what waits and join the threads once their checks end.
inline constexpr size_t kAnnouncementCheckers = 2;
inline constexpr size_t kAnnouncementsPending = 32;
inline constexpr size_t kAnnouncementsPerHost = 2;
class AnnouncementChecks {
 public:
  using Check = std::function<void(const std::string& peer, PeerOrigin origin)>;
  // `check` admits one announced peer (startSync).
  explicit AnnouncementChecks(Check check, size_t threads = kAnnouncementCheckers);
  ~AnnouncementChecks();
  AnnouncementChecks(const AnnouncementChecks&) = delete;
  AnnouncementChecks& operator=(const AnnouncementChecks&) = delete;

  // Queues check(peer, origin) (origin.announced_from is the host counted); false when a bound
  // refuses it.
  bool Queue(const std::string& peer, PeerOrigin origin) EXCLUDES(mu_);
  void Stop() EXCLUDES(mu_);

 private:
  void Run() EXCLUDES(mu_);

  const Check check_;
  Mutex mu_;
  std::condition_variable_any wake_;
  std::deque<std::pair<std::string, PeerOrigin>> waiting_ GUARDED_BY(mu_);
  std::map<std::string, size_t> per_host_ GUARDED_BY(mu_);  // waiting or running
  std::set<std::string> running_hosts_ GUARDED_BY(mu_);     // hosts with a check running
  size_t running_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;
};

// /addPeer, body {"peer": "..."}, POST only. From this host (a loopback caller) it admits any peer
// through startSync (waiting for its network check) and answers "ok" whatever the outcome. From
// another host it takes only a peer that AnnouncesItself, as a discovered one, and anything else
// is refused 403 "local access only" whatever the method; the check of an announcement runs on
// `announcements` (202 "checking" at once, or 503 "too many announcements being checked" when its
// bounds refuse it), or inline when there is none.
http::Response HandleAddPeer(SyncContext& c, const http::Request& r,
                             AnnouncementChecks* announcements = nullptr,
                             const HostResolver& resolve = http::ResolveHost);

// Every 2 s (first tick 2 s after the start): admits again the start-up seeds not in the book
// (SyncContext::seeds), then asks each usable peer in turn for its address list and admits every
// listed address through startSync, noting whether the list named this node (Node::NoteListsUs):
// at most kChecksPerList checks a list and kChecksPerGroup of one network group each tick, an
// endpoint that failed not again until its backoff ends, and the lists of a peer whose addresses
// kept failing ignored for a while (CheckBackoff). Returns once c.stop is set.
void discoveryLoop(SyncContext& c);

// Every 2 s (first tick 2 s after the start): posts {"peer": selfBase} to each peer that
// Node::PeersToAnnounceTo names: not one whose last address list named this node (it has it in its
// book), nor one waiting after an announcement it took while its list still left this node out
// (Node::NoteAnnounced: 4 s, doubling up to 10 minutes), nor one that refused an announcement
// lately (Node::NoteAnnounceRefused: a 403 or 404, which is no failure of the peer). Does nothing
// without an advertised URL. Returns once `stop` is set.
void announceLoop(Node& node, const Stopper& stop);

}  // namespace norv::norvd
