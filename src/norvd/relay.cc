#include "norvd/relay.h"

#include <functional>
#include <utility>

#include "core/json_form.h"

namespace norv::norvd {
namespace {

// Queues one relay task per target on the client's pool: `post(target)` makes the requests and
// says whether the peer took them, which counts as its success or failure; a target the full pool
// could not take misses the relay (a failure). Returns the number of tasks queued.
int RelayTo(Node& node, const std::vector<std::string>& targets,
            const std::function<bool(const std::string& target)>& post) {
  int started = 0;
  for (const auto& target : targets) {
    Status queued = node.client.RunAsync([&node, target, post] {
      if (post(target)) {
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

// One post of `payload` to target + path, taken when `success` says so of its status.
std::function<bool(const std::string&)> PostOf(Node& node, std::string path,
                                               std::shared_ptr<const std::string> payload,
                                               bool (*success)(long)) {
  return [&node, path = std::move(path), payload = std::move(payload),
          success](const std::string& target) {
    auto r = node.client.Post(target + path, *payload, "application/json", 0);
    return r.ok() && success(r->status);
  };
}

bool Taken2xx(long status) { return status >= 200 && status <= 299; }

}  // namespace

int broadcastBlock(Node& node, const chain::BlockPtr& block) {
  if (!block) return 0;
  node.rememberSeenBlock(block->Hash);
  std::vector<std::string> targets = node.UsablePeers();
  auto payload = std::make_shared<const std::string>(core::EncodeBlock(*block));
  return RelayTo(node, targets, PostOf(node, "/submitBlock", std::move(payload), [](long status) {
                   return status == 200 || status == 202;
                 }));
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
  return RelayTo(node, targets, PostOf(node, "/submitTx", payload, Taken2xx));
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
  return RelayTo(node, targets, [&node, batch, array](const std::string& target) {
    auto r = node.client.Post(target + "/submitTxs", *array, "application/json", 0);
    if (!r.ok() || r->status != 404) return r.ok() && r->status == 200;
    bool ok = true;  // an older peer: one transaction at a time, in order
    for (const auto& p : *batch) {
      auto one = node.client.Post(target + "/submitTx", *p, "application/json", 0);
      ok = ok && one.ok() && Taken2xx(one->status);
    }
    return ok;
  });
}

}  // namespace norv::norvd
