// status, peers and network: a node's state, its peer list, and every peer probed in turn. Every
// text of a node's reply is printed through InertText: a node or a peer list must not be able to
// forge lines or send the terminal escape sequences.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/duration.h"
#include "base/strings.h"
#include "norvctl/commands.h"

namespace norv::norvctl {
namespace {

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
    if (!json::KeyEquals(key, "peers")) return Ok();
    peers.clear();
    if (v.is_null()) return Ok();
    simdjson::dom::array list;
    if (v.get_array().get(list) != simdjson::SUCCESS) {
      return json::TypeError(v, "peerList.peers", "[]string");
    }
    for (json::Element entry : list) {
      std::string text;
      NORV_RETURN_IF_ERROR(json::ReadString(entry, "peerList.peers", &text));
      peers.push_back(std::move(text));
    }
    return Ok();
  }
};

const char* Bool(bool b) { return b ? "true" : "false"; }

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
  ParseOrExit(flags.set, args);
  auto s = FetchOrAbort<StatusReply>(*flags.rpc + "/status");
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
  ParseOrExit(flags.set, args);
  auto list = FetchOrAbort<peerList>(*flags.rpc + "/peers");
  std::string out = "========================\nNorv Peers\n========================\n";
  if (list.peers.empty()) out += "No peers connected.\n";
  for (size_t i = 0; i < list.peers.size(); ++i) {
    out += fmt::format("{}. {}\n", i + 1, InertText(list.peers[i]));
  }
  fmt::print("{}", out);
}

void network(const std::vector<std::string>& args) {
  ViewFlags flags("network");
  ParseOrExit(flags.set, args);
  networkStatus local;
  if (Status s = getJSON(*flags.rpc + "/status", &local); !s.ok()) Abort(s.error());
  peerList list;
  if (Status s = getJSON(*flags.rpc + "/peers", &list); !s.ok()) Abort(s.error());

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
  for (size_t i = 0; i < list.peers.size(); ++i) {
    const std::string& peer = list.peers[i];
    auto start = std::chrono::steady_clock::now();
    networkStatus remote;
    Status probe = getJSON(peer + "/status", &remote);
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::string out = fmt::format("{}. {}\n", i + 1, InertText(peer));
    if (!probe.ok()) {
      out +=
          fmt::format("   Reachable : no\n   Error     : {}\n", InertText(probe.error().message()));
    } else {
      out += fmt::format(
          "   Reachable : {}\n"
          "   Height    : {}\n"
          "   Sync      : {}\n"
          "   Mempool   : {}\n"
          "   Latency   : {}\n",
          Bool(remote.ok), remote.height, SyncText(local.height, remote.height), remote.mempool,
          LatencyText(elapsed));
    }
    // Each peer's block appears as soon as it is probed.
    fmt::print("{}", out);
    std::fflush(stdout);
  }
}

}  // namespace norv::norvctl
