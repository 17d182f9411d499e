// Peer discovery: the endpoints that list the peer book (/peers, /addr) and admit a peer
// (/addPeer), and the loops that learn peers from the known ones and announce this node to them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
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

// /addPeer, body {"peer": "..."}, POST only. From this host (a loopback caller) it admits any peer;
// from another host only a peer that AnnouncesItself, as a discovered one, and anything else is
// refused 403 "local access only" whatever the method. Admits through startSync (waiting for its
// network check) and answers "ok" whatever the outcome.
http::Response HandleAddPeer(SyncContext& c, const http::Request& r,
                             const HostResolver& resolve = http::ResolveHost);

// Every 2 s (first tick 2 s after the start): admits again the start-up seeds not in the book
// (SyncContext::seeds), then asks each usable peer in turn for its address list and admits every
// listed address through startSync, noting whether the list named this node (Node::NoteListsUs):
// at most kChecksPerList checks a list and kChecksPerGroup of one network group each tick, an
// endpoint that failed not again until its backoff ends, and the lists of a peer whose addresses
// kept failing ignored for a while (CheckBackoff). Never returns.
[[noreturn]] void discoveryLoop(SyncContext& c);

// Every 2 s (first tick 2 s after the start): posts {"peer": selfBase} to each peer that
// Node::PeersToAnnounceTo names: not one whose last address list named this node (it has it in its
// book), nor one waiting after an announcement it took while its list still left this node out
// (Node::NoteAnnounced: 4 s, doubling up to 10 minutes), nor one that refused an announcement
// lately (Node::NoteAnnounceRefused: a 403 or 404, which is no failure of the peer). Does nothing
// without an advertised URL. Never returns.
[[noreturn]] void announceLoop(Node& node);

}  // namespace norv::norvd
