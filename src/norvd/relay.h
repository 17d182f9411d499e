// Relay to peers: mined blocks and admitted transactions.
#pragma once

#include <memory>
#include <string>

#include "chain/chain.h"
#include "norvd/node.h"

namespace norv::norvd {

// Records the block as seen, then posts it to every usable peer's /submitBlock on the client's
// bounded relay pool without waiting. 200 or 202 counts as a success of the peer, anything else
// (or no answer) as a failure. Returns the number of relays started; 0 without a block.
int broadcastBlock(Node& node, const chain::BlockPtr& block);

// Posts an admitted transaction's JSON to every usable peer's /submitTx the same way; 2xx counts
// as a success. Returns the number of relays started.
int RelayTx(Node& node, const std::shared_ptr<const std::string>& payload);

}  // namespace norv::norvd
