// Peer discovery: the endpoints that list the peer book (/peers, /addr) and admit a peer
// (/addPeer), and the loops that learn peers from the known ones and announce this node to them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "http/message.h"
#include "norvd/node.h"
#include "norvd/sync.h"

namespace norv::norvd {

inline constexpr size_t kAddPeerLimit = 1 << 20;
inline constexpr auto kDiscoveryInterval = std::chrono::seconds(2);
// The most peers whose /addr the discovery loop asks at one tick.
inline constexpr size_t kAddrAsksPerTick = 8;

// The peers the discovery loop asks at a tick: all of them up to kAddrAsksPerTick, else the
// kAddrAsksPerTick after the last one asked (*turn, moved on), in turn, so that each is asked
// every ceil(n / kAddrAsksPerTick) ticks.
std::vector<std::string> AddrAskTargets(std::vector<std::string> usable, size_t* turn);

// /peers and /addr: {"peers":[...]} with the usable peers in ascending byte order.
http::Response HandlePeers(Node& node, const http::Request& r);

// /addPeer: loopback callers only, POST only, body {"peer": "..."}. Admits the peer through
// startSync (waiting for its network check) and answers "ok" whatever the outcome.
http::Response HandleAddPeer(SyncContext& c, const http::Request& r);

// Every 2 s (first tick 2 s after the start): admits again the start-up seeds not in the book
// (SyncContext::seeds), then asks each usable peer in turn for its address list and admits every
// listed address through startSync, noting whether the list named this node (Node::NoteListsUs).
// Never returns.
[[noreturn]] void discoveryLoop(SyncContext& c);

// Every 2 s (first tick 2 s after the start): posts {"peer": selfBase} to each usable peer's
// /addPeer, except a peer whose last address list named this node (it has it in its book); does
// nothing without an advertised URL. Never returns.
[[noreturn]] void announceLoop(Node& node);

}  // namespace norv::norvd
