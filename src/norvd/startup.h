// Start-up of the node: command line, data directory, chain, miner key, handlers, peers,
// background tasks, and the HTTP server.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/keys.h"
#include "http/router.h"
#include "norvd/discovery.h"
#include "norvd/handlers.h"
#include "norvd/metrics.h"
#include "norvd/node.h"
#include "norvd/sync.h"

namespace norv::norvd {

// Loads the key file, or creates it (with a new key, mode 0600) when its status cannot be queried.
// The directory must exist. Errors name the key file.
Result<core::KeyPair> loadOrCreateMinerKey(const std::string& keyPath);

// Request bodies and answers the node's HTTP server holds at once, over all connections.
inline constexpr size_t kMaxHeldBytes = size_t{256} << 20;

// Raises the soft limit on open descriptors to the hard one; returns the limit now in force.
size_t RaiseDescriptorLimit();

// Connections served at once under a descriptor limit: well below it, so that block files, the
// state and peers files, and outgoing requests always find a descriptor.
size_t ConnectionCap(size_t descriptor_limit);

// Threads for the HTTP handlers that run off the I/O threads (other than the slow ones): two per
// core, at least four. Those handlers are short and bound by the processor (decoding, signature
// checks) or wait for the chain's lock, which admits one writer at a time; more threads than that
// only add switching between them and waiting for each other.
size_t HttpWorkerThreads(unsigned cores);

// Removes the temporary files that an interrupted whole-file write leaves in the data directory
// ("state.json.tmp", "peers.json.tmp", "blocks/*.json.tmp"), logging each.
void RemoveStaleTempFiles(const std::string& datadir);

// Refuses an -advertise value that is not an http(s) URL once normalised (a host, a port from 1 to
// 65535, only the characters a URL may hold): "invalid -advertise %q: not an http(s) URL". An
// empty value is fine (nothing is advertised).
Status CheckAdvertisedURL(std::string_view advertise);

// Start-up admissions run at most this many network checks at once.
inline constexpr size_t kStartupChecksAtOnce = 16;

// Runs startSync for each peer, at most kStartupChecksAtOnce at a time, in list order; returns
// when every one has returned. Start-up calls it on a thread of its own, beside serving.
void AdmitStartupPeers(SyncContext& sync,
                       const std::vector<std::pair<std::string, PeerOrigin>>& peers);

// The routes of the node's HTTP interface (but the help and explorer pages, which their files
// register).
void RegisterHandlers(http::Router& router, NodeContext& c, SyncContext& sync,
                      const ServerRef& server, AnnouncementChecks& announcements);

// Runs the node with the command line (program name first): builds it (Daemon), serves until
// SIGTERM or SIGINT, stops it in order and returns 0; also 0 for -version and after a successful
// one-shot send. A failed start is a fatal log line (status 1), a bad option status 2; a second
// signal during the stop ends the process at once (status 1).
int Main(const std::vector<std::string>& argv);

}  // namespace norv::norvd
