/*
 * Each relay asks the node for its usable peers, wraps or takes an already encoded payload, and
 * hands both to the node's queues. Blocks go to every usable peer, transactions to a random few.
 * The returned number counts targets handed over, not deliveries.
 */
#include "norvd/relay.h"

#include <utility>

#include "core/json_form.h"

namespace norv::norvd {

int broadcastBlock(Node& node, const chain::BlockPtr& block) {
  if (!block) return 0;
  node.rememberSeenBlock(block->Hash);
  std::vector<std::string> targets = node.UsablePeers();
  node.relay.QueueBlock(targets, std::make_shared<const std::string>(core::EncodeBlock(*block)));
  return static_cast<int>(targets.size());
}

std::vector<std::string> PickRelayTargets(std::vector<std::string> peers, size_t max,
                                          std::mt19937_64& rng) {
  if (peers.size() <= max) return peers;
  // Selection sampling (Knuth's algorithm S): each subset of `max` equally likely, order kept.
  std::vector<std::string> picked;
  picked.reserve(max);
  size_t left = peers.size();
  for (auto& p : peers) {
    // Keeps a peer with chance (still needed) / (still left). For 2 of 3 peers, the first is kept
    // on a draw of 0 or 1 out of 0 to 2; if it is skipped, left is 2 with 2 needed, so both others
    // are taken.
    if (std::uniform_int_distribution<size_t>(0, left - 1)(rng) < max - picked.size()) {
      picked.push_back(std::move(p));
      if (picked.size() == max) break;
    }
    --left;
  }
  return picked;
}

int RelayTx(Node& node, const std::shared_ptr<const std::string>& payload) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::vector<std::string> targets = PickRelayTargets(node.UsablePeers(), kTxRelayFanout, rng);
  node.relay.QueueTxs(targets, {payload});
  return static_cast<int>(targets.size());
}

int RelayTxBatch(Node& node, std::vector<std::shared_ptr<const std::string>> payloads) {
  if (payloads.empty()) return 0;
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::vector<std::string> targets = PickRelayTargets(node.UsablePeers(), kTxRelayFanout, rng);
  node.relay.QueueTxs(targets, payloads);
  return static_cast<int>(targets.size());
}

}  // namespace norv::norvd
