// Relay to peers: mined blocks and admitted transactions.
#pragma once

#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chain/chain.h"
#include "norvd/node.h"

namespace norv::norvd {

// Records the block as seen, then queues it for every usable peer's /submitBlock on the book's
// per-peer relay queues (RelayQueues, ahead of their transactions) without waiting. 200 or 202
// counts as a success of the peer, anything else (or no answer) as a failure. Returns the number
// of relays queued; 0 without a block.
int broadcastBlock(Node& node, const chain::BlockPtr& block);

// At most this many peers are sent each admitted transaction. Every node that admits it passes it
// on, so in a network where each node has many peers it still reaches all of them in a few hops,
// and the pool recovery of the synchronisation tasks brings it to any that were missed; posting
// it to every peer would make each node receive every transaction once from each of its peers.
inline constexpr size_t kTxRelayFanout = 8;

// All of `peers` when they are at most `max`; otherwise `max` of them chosen at random, in their
// order.
std::vector<std::string> PickRelayTargets(std::vector<std::string> peers, size_t max,
                                          std::mt19937_64& rng);

// Queues an admitted transaction's JSON for kTxRelayFanout usable peers' /submitTx (all of them
// when there are no more), the same way; 2xx counts as a success. Returns the number of relays
// queued.
int RelayTx(Node& node, const std::shared_ptr<const std::string>& payload);

// Relays transactions admitted together, in their order, to the peers RelayTx would pick for
// one: to each as one /submitTxs array, or, where the peer has no /submitTxs (404), to /submitTx
// one after another. Separate relays could arrive out of order, and a peer refuses a sender's
// next nonce before the one it follows. A 200 answer (or every /submitTx answered 2xx) counts as a
// success of the peer. Returns the number of peers the batch was started for.
int RelayTxBatch(Node& node, std::vector<std::shared_ptr<const std::string>> payloads);

}  // namespace norv::norvd
