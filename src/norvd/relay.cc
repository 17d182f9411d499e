#include "norvd/relay.h"

#include "core/json_form.h"

namespace norv::norvd {
namespace {

// Starts one post per target; `success` says which statuses count as taken.
int RelayTo(Node& node, const std::vector<std::string>& targets, const std::string& path,
            const std::shared_ptr<const std::string>& payload, bool (*success)(long)) {
  int started = 0;
  for (const auto& target : targets) {
    Status queued = node.client.PostAsync(target + path, payload, "application/json", 0,
                                          [&node, target, success](Result<http::ClientResponse> r) {
                                            if (r.ok() && success(r->status)) {
                                              node.markPeerSuccess(target);
                                            } else {
                                              node.markPeerFailure(target);
                                            }
                                          });
    if (queued.ok()) {
      ++started;
    } else {
      node.markPeerFailure(target);  // the relay pool is saturated: the peer misses this one
    }
  }
  return started;
}

}  // namespace

int broadcastBlock(Node& node, const chain::BlockPtr& block) {
  if (!block) return 0;
  node.rememberSeenBlock(block->Hash);
  std::vector<std::string> targets = node.UsablePeers();
  auto payload = std::make_shared<const std::string>(core::EncodeBlock(*block));
  return RelayTo(node, targets, "/submitBlock", payload,
                 [](long status) { return status == 200 || status == 202; });
}

std::vector<std::string> PickRelayTargets(std::vector<std::string> peers, size_t max,
                                          std::mt19937_64& rng) {
  if (peers.size() <= max) return peers;
  // Selection sampling (Knuth's algorithm S): each subset of `max` equally likely, order kept.
  std::vector<std::string> picked;
  picked.reserve(max);
  size_t left = peers.size();
  for (auto& p : peers) {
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
  return RelayTo(node, targets, "/submitTx", payload,
                 [](long status) { return status >= 200 && status <= 299; });
}

int RelayTxBatch(Node& node, std::vector<std::shared_ptr<const std::string>> payloads) {
  if (payloads.empty()) return 0;
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::vector<std::string> targets = PickRelayTargets(node.UsablePeers(), kTxRelayFanout, rng);
  auto batch = std::make_shared<const std::vector<std::shared_ptr<const std::string>>>(
      std::move(payloads));
  auto array = std::make_shared<std::string>("[");
  for (const auto& p : *batch) {
    if (array->size() > 1) array->push_back(',');
    *array += *p;
  }
  array->push_back(']');
  int started = 0;
  for (const auto& target : targets) {
    Status queued = node.client.RunAsync([&node, target, batch, array] {
      auto r = node.client.Post(target + "/submitTxs", *array, "application/json", 0);
      bool ok = r.ok() && r->status == 200;
      if (r.ok() && r->status == 404) {  // an older peer: one transaction at a time, in order
        ok = true;
        for (const auto& p : *batch) {
          auto one = node.client.Post(target + "/submitTx", *p, "application/json", 0);
          ok = ok && one.ok() && one->status >= 200 && one->status <= 299;
        }
      }
      if (ok) {
        node.markPeerSuccess(target);
      } else {
        node.markPeerFailure(target);
      }
    });
    if (queued.ok()) {
      ++started;
    } else {
      node.markPeerFailure(target);  // the relay pool is saturated: the peer misses these
    }
  }
  return started;
}

}  // namespace norv::norvd
