// One-shot send mode: sign one transfer from the node's own key and submit it to a running node.
#pragma once

#include <cstdint>
#include <string>

namespace norv::norvd {

// Signs a transfer of `amount` base units with fee `fee` from the key at `key_path` (empty: the
// file "miner.key" in `datadir`, created with a new key when missing) to `send_to`, and submits it
// through /balance and /submitTx of the node listening on `rpc_addr`. Each of the two exchanges is
// bounded by 5 seconds. Logs one line and returns on success; every failure is a fatal log line
// (status 1). Starts nothing but the two requests.
void runSendMode(const std::string& datadir, const std::string& rpc_addr,
                 const std::string& key_path, const std::string& send_to, uint64_t amount,
                 uint64_t fee);

}  // namespace norv::norvd
