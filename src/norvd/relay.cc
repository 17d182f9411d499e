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

int RelayTx(Node& node, const std::shared_ptr<const std::string>& payload) {
  std::vector<std::string> targets = node.UsablePeers();
  return RelayTo(node, targets, "/submitTx", payload,
                 [](long status) { return status >= 200 && status <= 299; });
}

}  // namespace norv::norvd
