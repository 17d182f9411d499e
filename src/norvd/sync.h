// Admission of peers and the per-peer synchronisation task.
#pragma once

#include <string>
#include <string_view>

#include "chain/chain.h"
#include "norvd/node.h"

namespace norv::norvd {

// What the synchronisation code works with; shared for the life of the process.
struct SyncContext {
  chain::Chain& ch;
  Node& node;
  std::string rpc_addr;  // this node's own listen address (-rpc)
};

inline constexpr size_t kNetworkReadLimit = 65536;

// Asks the peer's /network whether it runs this network: same network id, same genesis block.
// Errors: "empty peer", "peer banned", the transport error, "network status %d: %s", the decoding
// error, "network mismatch: got %s want %s", "genesis mismatch: got %s want %s".
Status checkPeerNetwork(SyncContext& c, std::string_view peer);

// Admits a peer: checks its network (a failure counts against it and logs
// "[p2p] rejected peer %s: %v"), adds it to the book, saves the book, and starts its
// synchronisation task unless one runs already. Runs the check in the caller's thread.
void startSync(SyncContext& c, std::string_view peer);

// The body of a peer's synchronisation task (started by startSync on its own thread).
//
// SEAM: chain synchronisation (head comparison, walk-back, catch-up and pool recovery) is not part
// of this build yet; the task returns at once, so admitted peers are kept in the book and receive
// relays, but this node does not poll them.
void syncFromPeer(SyncContext& c, std::string peerBase);

}  // namespace norv::norvd
