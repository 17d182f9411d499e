// status, peers and network: a node's state, its peer list, and every peer probed within one
// time limit. Every text of a node's reply is printed through InertText: a node or a peer list
// must not be able to forge lines or send the terminal escape sequences.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/duration.h"
#include "base/strings.h"
#include "base/thread_annotations.h"
#include "norvctl/commands.h"

namespace norv::norvctl {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// Limits of network's peer probes. A node may list thousands of peers, and a peer that takes the
// connection and never answers holds its probe for the whole 5 s of getJSON. So up to
// kMaxParallelProbes probes run at once, each within its own kProbeTimeout, and the command ends
// within kNetworkDeadline of its start (the two requests to the local node included): a probe's
// time-out is cut to what is left of that limit, and a peer whose probe had not begun or not
// ended when the limit passed is listed as not probed. Blocks still print in list order.
constexpr size_t kMaxParallelProbes = 16;
constexpr auto kProbeTimeout = 5s;
constexpr auto kNetworkDeadline = 10s;
// A peer's /status reply is a few hundred bytes; a longer one is cut here (and then fails to
// decode), so that the probes in flight hold little memory whatever the peers send.
constexpr size_t kMaxProbeReplyBytes = 64 << 10;

// The reply of /status as the status command shows it.
struct StatusReply {
  static constexpr char kName[] = "statusReply";
  std::string base;
  int64_t block_time = 0;
  std::string head_hash;
  uint64_t height = 0;
  int64_t mempool = 0;
  std::string miner;
  bool ok = false;
  int64_t peers = 0;
  uint64_t reward = 0;
  uint32_t target_bits = 0;

  Status ReadField(std::string_view key, json::Element v) {
    auto is = [key](std::string_view name) { return json::KeyEquals(key, name); };
    if (is("base")) return json::ReadString(v, "statusReply.base", &base);
    if (is("block_time_sec")) return json::ReadInt(v, "statusReply.block_time_sec", &block_time);
    if (is("head_hash")) return json::ReadString(v, "statusReply.head_hash", &head_hash);
    if (is("height")) return json::ReadUnsigned(v, "statusReply.height", &height);
    if (is("mempool")) return json::ReadInt(v, "statusReply.mempool", &mempool);
    if (is("miner")) return json::ReadString(v, "statusReply.miner", &miner);
    if (is("ok")) return json::ReadBool(v, "statusReply.ok", &ok);
    if (is("peers")) return json::ReadInt(v, "statusReply.peers", &peers);
    if (is("reward")) return json::ReadUnsigned(v, "statusReply.reward", &reward);
    if (is("targetBits")) return json::ReadUnsigned(v, "statusReply.targetBits", &target_bits);
    return Ok();
  }
};

// The smaller status record of the network view, for the local node and each peer.
struct networkStatus {
  static constexpr char kName[] = "networkStatus";
  std::string base;
  uint64_t height = 0;
  int64_t peers = 0;
  int64_t mempool = 0;
  uint32_t target_bits = 0;
  bool ok = false;

  Status ReadField(std::string_view key, json::Element v) {
    auto is = [key](std::string_view name) { return json::KeyEquals(key, name); };
    if (is("base")) return json::ReadString(v, "networkStatus.base", &base);
    if (is("height")) return json::ReadUnsigned(v, "networkStatus.height", &height);
    if (is("peers")) return json::ReadInt(v, "networkStatus.peers", &peers);
    if (is("mempool")) return json::ReadInt(v, "networkStatus.mempool", &mempool);
    if (is("targetBits")) return json::ReadUnsigned(v, "networkStatus.targetBits", &target_bits);
    if (is("ok")) return json::ReadBool(v, "networkStatus.ok", &ok);
    return Ok();
  }
};

// The reply of /peers: each entry is a peer's base URL.
struct peerList {
  static constexpr char kName[] = "peerList";
  std::vector<std::string> peers;

  Status ReadField(std::string_view key, json::Element v) {
    return json::KeyEquals(key, "peers") ? json::ReadStrings(v, "peerList.peers", &peers) : Ok();
  }
};

const char* Bool(bool b) { return b ? "true" : "false"; }

// One peer's probe. probed is false when the time limit passed before the probe could begin, or
// cut its time-out short and the peer had not answered by then.
struct PeerProbe {
  bool probed = false;
  Status result = Ok();
  networkStatus remote;
  std::chrono::nanoseconds elapsed{0};
};

PeerProbe ProbePeer(const std::string& peer, SteadyTime deadline) {
  PeerProbe probe;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left < 1ms) return probe;  // a time-out of 0 would mean none at all
  auto timeout = std::min<std::chrono::milliseconds>(kProbeTimeout, left);
  const http::Client client(timeout);
  auto start = std::chrono::steady_clock::now();
  probe.result = getJSON(client, peer + "/status", kMaxProbeReplyBytes, &probe.remote);
  probe.elapsed = std::chrono::steady_clock::now() - start;
  probe.probed =
      timeout == kProbeTimeout || probe.result.ok() || !probe.result.error().Is(http::kTimeout);
  return probe;
}

// The probes of one network run: up to kMaxParallelProbes worker threads take the peers in list
// order and probe each; the caller takes the results back in list order as they come in.
//
// Thread safety: next_ and done_ are guarded by mu_; peers_ and deadline_ never change. The
// destructor waits for the workers, which end within the deadline.
class ProbeRun {
 public:
  ProbeRun(const std::vector<std::string>& peers, SteadyTime deadline)
      : peers_(peers), deadline_(deadline), done_(peers.size()) {
    size_t threads = std::min(peers.size(), kMaxParallelProbes);
    for (size_t i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads; with none at all, Take probes on the caller's thread
      }
    }
  }
  ~ProbeRun() {
    for (auto& t : workers_) t.join();
  }
  ProbeRun(const ProbeRun&) = delete;
  ProbeRun& operator=(const ProbeRun&) = delete;

  // The probe of peers[i], waiting for it when needed. Call once per i, in increasing order.
  PeerProbe Take(size_t i) {
    if (workers_.empty()) return ProbePeer(peers_[i], deadline_);
    MutexLock lock(mu_);
    changed_.wait(mu_, [this, i]() NO_THREAD_SAFETY_ANALYSIS { return done_[i].has_value(); });
    return std::move(*done_[i]);
  }

 private:
  void Work() {
    for (;;) {
      size_t i;
      {
        MutexLock lock(mu_);
        if (next_ == peers_.size()) return;
        i = next_++;
      }
      PeerProbe probe = ProbePeer(peers_[i], deadline_);
      {
        MutexLock lock(mu_);
        done_[i] = std::move(probe);
      }
      changed_.notify_all();
    }
  }

  const std::vector<std::string>& peers_;
  const SteadyTime deadline_;
  Mutex mu_;
  std::condition_variable_any changed_;
  size_t next_ GUARDED_BY(mu_) = 0;
  std::vector<std::optional<PeerProbe>> done_ GUARDED_BY(mu_);
  std::vector<std::thread> workers_;  // started last, once every other member is ready
};

// A peer's block of the network view; its texts are shown inert.
std::string PeerBlock(size_t position, const std::string& peer, const PeerProbe& probe,
                      uint64_t local_height) {
  std::string out = fmt::format("{}. {}\n", position, InertText(peer));
  if (!probe.probed) {
    return out + fmt::format("   Probe     : not probed ({} limit reached)\n",
                             FormatDuration(kNetworkDeadline));
  }
  if (!probe.result.ok()) {
    return out + fmt::format("   Reachable : no\n   Error     : {}\n",
                             InertText(probe.result.error().message()));
  }
  const networkStatus& remote = probe.remote;
  return out + fmt::format(
                   "   Reachable : {}\n"
                   "   Height    : {}\n"
                   "   Sync      : {}\n"
                   "   Mempool   : {}\n"
                   "   Latency   : {}\n",
                   Bool(remote.ok), remote.height, SyncText(local_height, remote.height),
                   remote.mempool, LatencyText(probe.elapsed));
}

// network -json: the node, then each peer's probe, in list order.
void PrintNetworkJSON(const networkStatus& local, const std::vector<std::string>& peers,
                      SteadyTime deadline) {
  json::Writer w;
  w.BeginObject().Key("node").BeginObject();
  w.Key("base").String(local.base);
  w.Key("height").Uint(local.height);
  w.Key("peers").Int(local.peers);
  w.Key("mempool").Int(local.mempool);
  w.Key("target_bits").Uint(local.target_bits);
  w.EndObject().Key("peers").BeginArray();
  ProbeRun run(peers, deadline);
  for (size_t i = 0; i < peers.size(); ++i) {
    PeerProbe probe = run.Take(i);
    w.BeginObject().Key("peer").String(peers[i]).Key("probed").Bool(probe.probed);
    if (probe.probed && !probe.result.ok()) {
      w.Key("reachable").Bool(false).Key("error").String(probe.result.error().message());
    } else if (probe.probed) {
      const networkStatus& remote = probe.remote;
      w.Key("reachable").Bool(remote.ok);
      w.Key("height").Uint(remote.height);
      w.Key("sync").String(SyncText(local.height, remote.height));
      w.Key("mempool").Int(remote.mempool);
      w.Key("latency_ms")
          .Uint(static_cast<uint64_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(probe.elapsed).count()));
    }
    w.EndObject();
  }
  PrintJSON(w.EndArray().EndObject().Take());
}

}  // namespace

std::string SyncText(uint64_t local, uint64_t peer) {
  if (local == peer) return "in sync";
  if (local < peer) return fmt::format("local behind by {}", peer - local);
  return fmt::format("peer behind by {}", local - peer);
}

std::string LatencyText(std::chrono::nanoseconds elapsed) {
  // Halves away from zero (std::chrono::round would take them to even).
  int64_t ns = elapsed.count();
  int64_t ms = ns >= 0 ? (ns + 500'000) / 1'000'000 : -((-ns + 500'000) / 1'000'000);
  return FormatDuration(std::chrono::milliseconds(ms));
}

void status(const std::vector<std::string>& args) {
  ViewFlags flags("status");
  ParseOptions(flags.set, args);
  auto s = FetchOrAbort<StatusReply>(*flags.rpc + "/status");
  if (JsonOutput()) {
    json::Writer w;
    w.BeginObject();
    w.Key("ok").Bool(s.ok);
    w.Key("base").String(s.base);
    w.Key("height").Uint(s.height);
    w.Key("peers").Int(s.peers);
    w.Key("mempool").Int(s.mempool);
    w.Key("miner").String(s.miner);
    w.Key("target_bits").Uint(s.target_bits);
    w.Key("block_time_sec").Int(s.block_time);
    w.Key("reward").Uint(s.reward);
    w.Key("reward_norv").String(formatNORV(s.reward));
    w.Key("head_hash").String(s.head_hash);
    PrintJSON(w.EndObject().Take());
    return;
  }
  fmt::print(
      "========================\n"
      "Norv Node Status\n"
      "========================\n"
      "OK         : {}\n"
      "Base       : {}\n"
      "Height     : {}\n"
      "Peers      : {}\n"
      "Mempool    : {}\n"
      "Miner      : {}\n"
      "TargetBits : {}\n"
      "Block Time : {} sec\n"
      "Reward     : {} base units\n"
      "Head Hash  : {}\n",
      Bool(s.ok), InertText(s.base), s.height, s.peers, s.mempool, InertText(s.miner),
      s.target_bits, s.block_time, s.reward, InertText(s.head_hash));
}

void peers(const std::vector<std::string>& args) {
  ViewFlags flags("peers");
  ParseOptions(flags.set, args);
  auto list = FetchOrAbort<peerList>(*flags.rpc + "/peers");
  if (JsonOutput()) {
    json::Writer w;
    w.BeginObject().Key("peers").BeginArray();
    for (const auto& p : list.peers) w.String(p);
    PrintJSON(w.EndArray().EndObject().Take());
    return;
  }
  std::string out = "========================\nNorv Peers\n========================\n";
  if (list.peers.empty()) out += "No peers connected.\n";
  for (size_t i = 0; i < list.peers.size(); ++i) {
    out += fmt::format("{}. {}\n", i + 1, InertText(list.peers[i]));
  }
  fmt::print("{}", out);
}

void network(const std::vector<std::string>& args) {
  ViewFlags flags("network");
  ParseOptions(flags.set, args);
  const SteadyTime deadline = std::chrono::steady_clock::now() + kNetworkDeadline;
  networkStatus local;
  if (Status s = getJSON(*flags.rpc + "/status", &local); !s.ok()) Abort(s.error());
  peerList list;
  if (Status s = getJSON(*flags.rpc + "/peers", &list); !s.ok()) Abort(s.error());

  if (JsonOutput()) return PrintNetworkJSON(local, list.peers, deadline);
  fmt::print(
      "========================\n"
      "Norv Network\n"
      "========================\n"
      "Node       : {}\n"
      "Height     : {}\n"
      "Peers      : {}\n"
      "Mempool    : {}\n"
      "TargetBits : {}\n"
      "\n",
      InertText(local.base), local.height, local.peers, local.mempool, local.target_bits);
  if (list.peers.empty()) {
    fmt::print("No connected peers.\n");
    return;
  }
  fmt::print("Connected Peers\n------------------------\n");
  std::fflush(stdout);
  ProbeRun run(list.peers, deadline);
  for (size_t i = 0; i < list.peers.size(); ++i) {
    // Each peer's block appears as soon as it and every block before it are known.
    fmt::print("{}", PeerBlock(i + 1, list.peers[i], run.Take(i), local.height));
    std::fflush(stdout);
  }
}

}  // namespace norv::norvctl
