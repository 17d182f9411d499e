// Start-up of the node: command line, data directory, chain, miner key, handlers, peers,
// background tasks, and the HTTP server.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "core/keys.h"

namespace norv::norvd {

// Loads the key file, or creates it (with a new key, mode 0600) when its status cannot be queried.
// The directory must exist.
Result<core::KeyPair> loadOrCreateMinerKey(const std::string& keyPath);

// Runs the node with the command line (program name first). Returns only for -version and after a
// successful one-shot send (0); every other way out is a fatal log line (status 1) or an option
// error (status 2).
int Main(const std::vector<std::string>& argv);

}  // namespace norv::norvd
