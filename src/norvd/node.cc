/*
 * Keeps a bounded, mutex-guarded map of peer URLs and decides who gets in, who gives way and who
 * is announced to. A candidate is normalised, turned into an entry with its endpoint, network
 * group and source, judged against the bounds, and then inserted, swapped for another entry or
 * refused with a logged reason. Later notes from callers (useful, answering, lists us, announced)
 * change flags on the entry, and these steer later evictions, rechecks and announcements. The
 * usable part of the book is saved as sorted JSON by a periodic loop until Close writes it one
 * last time.
 */
#include "norvd/node.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "http/address.h"

namespace norv::norvd {

std::string normalizePeer(std::string_view text) {
  std::string s(TrimSpace(text));
  if (s.empty()) return s;
  if (s.rfind("http://", 0) != 0 && s.rfind("https://", 0) != 0) s.insert(0, "http://");
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The parts are built from the member clock_, not the parameter, which has been moved from by
// then; this relies on clock_ being declared before them in the class.
Node::Node(const std::string& datadir, std::string_view advertised, Clock clock, size_t max_peers)
    : selfBase(normalizePeer(advertised)),
      peersPath(JoinPath(datadir, "peers.json")),
      client(kClientTimeout),
      saved_peer_client(kSavedPeerCheckTimeout),
      clock_(std::move(clock)),
      max_peers_(max_peers),
      seen_(clock_),
      scores_(clock_),
      check_backoff(clock_),
      relay([this](const std::string& target, bool ok) {
        if (ok) {
          markPeerSuccess(target);
        } else {
          markPeerFailure(target);
        }
      }) {}

bool Node::isPeerBanned(std::string_view peer) {
  std::string p = normalizePeer(peer);
  return !p.empty() && scores_.IsBanned(p);
}

// Whether the peer is in the book is read first and peersMu released before the score is touched;
// the answer is only a snapshot, as the peer may leave in between.
void Node::markPeerFailure(std::string_view peer) {
  std::string p = normalizePeer(peer);
  if (p.empty() || p == selfBase) return;
  bool in_book;
  {
    MutexLock lock(peersMu);
    in_book = peers.count(p) != 0;
  }
  scores_.MarkFailure(p, in_book);
}

void Node::markPeerSuccess(std::string_view peer) {
  std::string p = normalizePeer(peer);
  if (!p.empty()) scores_.MarkSuccess(p);
}

std::string PeerEndpoint(std::string_view url) {
  std::string_view rest = url;
  std::string_view port = "80";
  if (rest.starts_with("https://")) {
    port = "443";
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    return "";
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The path, query and fragment are cut off before this, so an "@" inside them is not taken for
  // the end of the user part.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  bool bracketed = false;
  if (auto cut = http::CutHost(rest)) {
    host = cut->host;
    bracketed = cut->bracketed;
    // A lone ":" with nothing after it keeps the scheme's port.
    if (cut->rest.size() > 1 && cut->rest.front() == ':') port = cut->rest.substr(1);
  }
  if (host.empty()) return "";
  std::string lower = AsciiLower(host);
  // Brackets keep the colons of an IPv6 host apart from the port's colon; EndpointGroup splits at
  // the last colon and relies on this.
  if (bracketed || lower.find(':') != std::string::npos) lower = "[" + lower + "]";
  return fmt::format("{}:{}", lower, port);
}

namespace {

// The network group of an endpoint made by PeerEndpoint or from a connected address.
std::string EndpointGroup(std::string_view endpoint) {
  // For "[::1]:8081" the last colon is the port's, which leaves "[::1]" and, once the brackets are
  // off, "::1" for NetGroup.
  size_t colon = endpoint.rfind(':');
  std::string_view host =
      endpoint.substr(0, colon == std::string_view::npos ? endpoint.size() : colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return NetGroup(host);
}

}  // namespace

std::string NetGroup(std::string_view host) {
  std::string text(host);
  uint8_t ip[16];
  if (inet_pton(AF_INET, text.c_str(), ip) == 1) return fmt::format("{}.{}.0.0/16", ip[0], ip[1]);
  if (inet_pton(AF_INET6, text.c_str(), ip) == 1) {
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(ip, ip + 12, kMapped)) return fmt::format("{}.{}.0.0/16", ip[12], ip[13]);
    // The first four bytes make the group: 2001:db8::1 gives "2001:db8::/32".
    return fmt::format("{:x}:{:x}::/32", ip[0] << 8 | ip[1], ip[2] << 8 | ip[3]);
  }
  return AsciiLower(host);
}

// Builds the entry without touching the book; addPeer sets `checked` and `seq` itself. The
// endpoint reached by the network check wins over the one the URL names, so the group follows the
// real address when it is known.
Node::BookEntry Node::EntryFor(const std::string& peer, const PeerOrigin& origin) {
  BookEntry e;
  e.named = origin.named();
  e.endpoint = origin.endpoint.empty() ? PeerEndpoint(peer) : origin.endpoint;
  e.group = EndpointGroup(e.endpoint);
  if (origin.kind == PeerOrigin::Kind::kListed) {
    // Known by where it answers when it is in the book, else by the host its URL names.
    auto lister = peers.find(normalizePeer(origin.listed_by));
    e.source = lister != peers.end() ? lister->second.group
                                     : EndpointGroup(PeerEndpoint(normalizePeer(origin.listed_by)));
    // Settled here once: a lister that proves useful later does not make the entries it introduced
    // vouched for.
    e.vouched = lister != peers.end() && (lister->second.named || lister->second.useful);
  } else if (origin.kind == PeerOrigin::Kind::kAnnounced) {
    e.source = NetGroup(origin.announced_from);
    e.announced_from = origin.announced_from;
  }
  return e;
}

// The address is copied out under the lock and the URL parsed after it. Entries that did not come
// in by announcement have no address stored and give no pin.
std::optional<Node::Pin> Node::PinOf(const std::string& peer) {
  std::string ip;
  {
    MutexLock lock(peersMu);
    auto it = peers.find(peer);
    if (it == peers.end() || it->second.announced_from.empty()) return std::nullopt;
    ip = it->second.announced_from;
  }
  // A literal address cannot come to point elsewhere: only a name is pinned.
  auto hp = http::SplitHostPort(PeerEndpoint(peer));
  if (!hp.ok() || hp->host.empty() || !http::CanonicalIP(hp->host).empty()) return std::nullopt;
  auto port = http::ParsePort(hp->port);
  if (!port.ok()) return std::nullopt;
  return Pin{hp->host, static_cast<long>(*port), std::move(ip)};
}

// The views in by_group point into the keys and entries of `peers`, so the map must not change
// until the choice has been copied into `out`.
Node::Replacement Node::Replaceable(bool named_too, bool unvouched_only) {
  // Discovered entries by group, those that served blocks this node took left out.
  std::map<std::string_view, std::vector<std::string_view>> by_group;
  Replacement out;
  for (const auto& [p, e] : peers) {
    if (e.named || e.useful || (unvouched_only && e.vouched)) continue;
    auto& list = by_group[e.group];
    list.push_back(p);
    out.group_size = std::max(out.group_size, list.size());
  }
  std::vector<std::string_view> candidates;
  for (const auto& [g, list] : by_group) {
    // Groups tied for the largest are pooled: with groups of 3, 3 and 1, group_size is 3 and the
    // choice falls on one of six entries.
    if (list.size() == out.group_size)
      candidates.insert(candidates.end(), list.begin(), list.end());
  }
  if (!candidates.empty()) {
    out.peer = std::string(
        candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(random_)]);
    return out;
  }
  if (!named_too) return out;
  // Every entry is the operator's or proved useful: the oldest of the operator's gives way.
  uint64_t seq = UINT64_MAX;
  for (const auto& [p, e] : peers) {
    if (e.named && e.seq < seq) {
      seq = e.seq;
      out.peer = p;
    }
  }
  return out;
}

// Only decides; the caller applies `evict` under the same lock. An empty refusal means admission,
// and a peer already in the book gets that answer too.
Node::Verdict Node::Judge(const std::string& peer, const BookEntry& entry) {
  Verdict v;
  if (peers.count(peer) != 0) return v;
  size_t same_endpoint = 0, same_group = 0, same_source = 0, untried = 0;
  std::string oldest_alias;
  uint64_t alias_seq = UINT64_MAX;
  for (const auto& [p, e] : peers) {
    if (e.endpoint == entry.endpoint) {
      ++same_endpoint;
      if (e.seq < alias_seq) {
        alias_seq = e.seq;
        oldest_alias = p;
      }
    }
    // Entries named by the operator count towards their endpoint's share above, but use up none of
    // the group, source or untried allowances of discovered peers.
    if (e.named) continue;
    if (!e.useful) ++untried;
    if (e.group == entry.group) ++same_group;
    if (!entry.source.empty() && e.source == entry.source) ++same_source;
  }
  if (entry.named) {
    // The operator's newest add always gets in: in place of the oldest entry at its endpoint when
    // that endpoint has its share already, else, in a full book, of a random discovered entry of
    // the fullest group (or of the operator's oldest when none is left).
    if (same_endpoint >= kMaxPeersPerEndpoint) {
      v.evict = oldest_alias;
    } else if (peers.size() >= max_peers_) {
      v.evict = Replaceable(/*named_too=*/true, /*unvouched_only=*/false).peer;
    }
    return v;
  }
  if (same_endpoint >= kMaxPeersPerEndpoint) {
    v.refusal = fmt::format("{} peers at {} already", same_endpoint, entry.endpoint);
  } else if (same_source >= kMaxPeersPerSource) {
    v.refusal = fmt::format("{} peers listed by {} already", same_source, entry.source);
  } else if (same_group >= kMaxPeersPerGroup) {
    v.refusal = fmt::format("{} peers in {} already", same_group, entry.group);
  } else if (peers.size() >= max_peers_ || untried >= MaxUntried()) {
    // No arrival order wins: once the book is full, or discovered peers that served no block hold
    // their share of it, a discovered address takes the place of a random one of those (not
    // vouched for) in the group holding the most: always when a peer the operator named or that
    // served blocks listed it, otherwise when its own group then still holds fewer.
    Replacement r = Replaceable(/*named_too=*/false, /*unvouched_only=*/true);
    // The 1 stands for the newcomer. Against a largest group of 8, a newcomer whose group holds 6
    // gets in (7 < 8) and one whose group holds 7 does not, so groups of nearly equal size do not
    // keep displacing each other. A vouched newcomer skips this comparison.
    if (!r.peer.empty() && (entry.vouched || same_group + 1 < r.group_size)) {
      v.evict = std::move(r.peer);
    } else if (peers.size() >= max_peers_) {
      v.full = true;
      v.refusal = "peer book full";
    } else {
      v.refusal = fmt::format("{} discovered peers that served no block already", untried);
    }
  }
  return v;
}

void Node::NoteRefusal(const std::string& peer, const Verdict& v) {
  bool first_refusal = false;
  bool stop_noting = false;
  {
    MutexLock lock(peersMu);
    if (refused_.size() < kMaxRefusalsRemembered) {
      first_refusal = refused_.insert(peer).second;
      // True just for the insertion that fills the set, so the closing message appears once; after
      // that nothing is inserted and no refusal is logged.
      stop_noting = first_refusal && refused_.size() == kMaxRefusalsRemembered;
    }
  }
  if (first_refusal) {
    if (v.full) {
      log::Logf("[p2p] peer book full ({} peers), not admitting {}", max_peers_, peer);
    } else {
      log::Logf("[p2p] not admitting {}: {}", peer, v.refusal);
    }
  }
  if (stop_noting) log::Logf("[p2p] peer book full: further refused addresses are not logged");
}

// Judging, evicting and inserting happen in one hold of peersMu, so no other thread can use up the
// place in between. Logging and the hook come after its release, because the hook may read the
// book and would otherwise lock peersMu twice.
bool Node::addPeer(std::string_view peer, const PeerOrigin& origin) {
  std::string p = normalizePeer(peer);
  if (p.empty() || p == selfBase || isPeerBanned(p)) return false;
  Verdict v;
  {
    MutexLock lock(peersMu);
    if (auto known = peers.find(p); known != peers.end()) {
      // Named by the operator as well: from now on it keeps its place.
      if (origin.named()) known->second.named = true;
      // The answer is false for a known peer, yet the call still has an effect: it renews the
      // check time and the answering flag that AdmittedRecently reads.
      known->second.checked = Now();
      known->second.answering = true;
      return false;
    }
    BookEntry entry = EntryFor(p, origin);
    entry.checked = Now();
    v = Judge(p, entry);
    if (v.refusal.empty()) {
      if (!v.evict.empty()) peers.erase(v.evict);
      entry.seq = next_seq_++;
      peers.emplace(p, std::move(entry));
    }
  }
  if (!v.refusal.empty()) {
    NoteRefusal(p, v);
    return false;
  }
  if (!v.evict.empty()) log::Logf("[p2p] peer book full: dropped {} for {}", v.evict, p);
  if (peers_hook_) peers_hook_();
  return true;
}

// A verdict that would evict someone counts as admission, but nothing is evicted here; the book
// can change before addPeer judges again.
bool Node::MayAdmit(const std::string& peer, const PeerOrigin& origin) {
  Verdict v;
  {
    MutexLock lock(peersMu);
    v = Judge(peer, EntryFor(peer, origin));
  }
  if (v.refusal.empty()) return true;
  NoteRefusal(peer, v);
  return false;
}

// The flag stays for as long as the entry does: Judge stops counting it as untried, and
// Replaceable leaves it out of its random choice. A peer that is removed and admitted again starts
// without it.
void Node::NoteUseful(const std::string& peer) {
  MutexLock lock(peersMu);
  if (auto known = peers.find(peer); known != peers.end()) known->second.useful = true;
}

bool Node::RemovePeer(const std::string& peer) {
  {
    MutexLock lock(peersMu);
    if (peers.erase(peer) == 0) return false;
  }
  // The hook runs for removals too, with peersMu released, and is skipped when nothing was erased.
  if (peers_hook_) peers_hook_();
  return true;
}

bool Node::InBook(const std::string& peer) {
  MutexLock lock(peersMu);
  return peers.count(peer) != 0;
}

bool Node::AdmittedRecently(const std::string& peer, bool as_named) {
  MutexLock lock(peersMu);
  auto known = peers.find(peer);
  if (known == peers.end() || (as_named && !known->second.named) || !known->second.answering) {
    return false;
  }
  TimePoint now = Now();
  // If the clock was set back, the check seems to lie in the future and its age means nothing, so
  // the peer counts as due for another check.
  if (now < known->second.checked || now - known->second.checked >= kPeerRecheckInterval) {
    return false;
  }
  return !scores_.HasFailures(peer);
}

void Node::NoteHeadAnswered(const std::string& peer, bool answered) {
  MutexLock lock(peersMu);
  if (auto known = peers.find(peer); known != peers.end()) known->second.answering = answered;
}

std::vector<std::string> Node::UsablePeers() { return Usable(/*to_announce=*/false); }

std::vector<std::string> Node::Usable(bool to_announce) {
  const TimePoint now = Now();
  MutexLock lock(peersMu);
  std::vector<std::string> out;
  for (const auto& [p, entry] : peers) {
    if (to_announce && entry.lists_us) continue;
    if (to_announce && now < entry.announce_after) continue;
    // The ban is looked up with peersMu held, which fixes the lock order: code holding the score
    // lock must not take peersMu.
    if (!p.empty() && p != selfBase && !isPeerBanned(p)) out.push_back(p);
  }
  return out;
}

void Node::NoteListsUs(const std::string& peer, bool lists_us) {
  MutexLock lock(peersMu);
  auto known = peers.find(peer);
  if (known == peers.end()) return;
  known->second.lists_us = lists_us;
  if (lists_us) {
    // It has this node: should it forget it, the next announcement goes at once.
    known->second.announce_wait = std::chrono::seconds(0);
    known->second.announce_after = TimePoint();
  }
}

std::vector<std::string> Node::PeersToAnnounceTo() { return Usable(/*to_announce=*/true); }

void Node::NoteAnnounced(const std::string& peer) {
  const TimePoint now = Now();
  MutexLock lock(peersMu);
  auto known = peers.find(peer);
  if (known == peers.end()) return;
  BookEntry& e = known->second;
  // Successive waits are 4, 8, 16 and so on up to 512 seconds; the next doubling, 1024, is cut to
  // 600 and stays there.
  e.announce_wait = e.announce_wait.count() == 0
                        ? std::chrono::seconds(kAnnounceFirstWait)
                        : std::min<std::chrono::seconds>(e.announce_wait * 2, kAnnounceRefusalWait);
  e.announce_after = now + e.announce_wait;
}

void Node::NoteAnnounceRefused(const std::string& peer) {
  const TimePoint now = Now();
  MutexLock lock(peersMu);
  if (auto known = peers.find(peer); known != peers.end()) {
    // announce_wait is left alone, so a refusal neither advances nor restarts the doubling in
    // NoteAnnounced.
    known->second.announce_after = now + kAnnounceRefusalWait;
  }
}

size_t Node::PeerCount() {
  MutexLock lock(peersMu);
  size_t n = 0;
  for (const auto& [p, unused] : peers) {
    if (!p.empty() && p != selfBase) ++n;
  }
  return n;
}

std::vector<std::string> Node::AllPeers() {
  MutexLock lock(peersMu);
  std::vector<std::string> out;
  for (const auto& [p, unused] : peers) out.push_back(p);
  return out;
}

// SaveLocked compares this text with the file byte for byte, so the same list must always give the
// same text; a change of layout makes the next save rewrite the file.
std::string Node::EncodePeersFile(const std::vector<std::string>& list) {
  if (list.empty()) return "{\n  \"peers\": []\n}";
  std::string out = "{\n  \"peers\": [";
  for (size_t i = 0; i < list.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    json::AppendQuoted(out, list[i]);
  }
  out += "\n  ]\n}";
  return out;
}

void Node::savePeers() {
  MutexLock lock(save_mu_);
  if (!closed_) SaveLocked();
}

void Node::Close() {
  MutexLock lock(save_mu_);
  if (closed_) return;
  SaveLocked();
  // Set under save_mu_ after the last save, so a savePeers waiting on the lock finds it and writes
  // nothing.
  closed_ = true;
}

// Takes peersMu through UsablePeers while save_mu_ is held; taking the two in the opposite order
// elsewhere could deadlock.
void Node::SaveLocked() {
  std::vector<std::string> list = UsablePeers();
  std::sort(list.begin(), list.end());
  // Cut after sorting, so beyond 200 it is the addresses last in string order that are dropped,
  // whatever their age or usefulness.
  if (list.size() > kMaxPeersInFile) list.resize(kMaxPeersInFile);
  std::string text = EncodePeersFile(list);
  // A file that holds the book already is left alone: the loop and every admission save, and each
  // write costs two fsyncs.
  if (auto on_disk = ReadFile(peersPath); on_disk.ok() && *on_disk == text) {
    // A file that already matches counts as a success, so the next failed write is logged again.
    save_failing_ = false;
    return;
  }
  // Written through a temporary name so that a crash never leaves a torn peers file.
  Status s = WriteFileAtomic(peersPath, text, 0644);
  // The loop saves every 5 seconds: a lasting failure is reported once, not on every tick.
  if (!s.ok() && !save_failing_) log::Logf("[p2p] save peers file: {}", s.error().message());
  save_failing_ = !s.ok();
}

// Only returns the addresses; the book is not changed. Keys other than "peers" are ignored, and
// entries that become equal once normalised are all returned.
std::vector<std::string> Node::loadPeers() {
  auto text = ReadFile(peersPath);
  if (!text.ok()) return {};
  std::vector<std::string> raw;
  Status decoded =
      json::DecodeObject(*text, "peersFile", [&raw](std::string_view key, json::Element value) {
        return json::KeyEquals(key, "peers") ? json::ReadStrings(value, "peersFile.peers", &raw)
                                             : Ok();
      });
  if (!decoded.ok()) {
    log::Logf("[p2p] decode peers file: {}", decoded.error().message());
    return {};
  }
  std::vector<std::string> out;
  for (const auto& r : raw) {
    std::string p = normalizePeer(r);
    if (p.empty() || p == selfBase || isPeerBanned(p)) continue;
    out.push_back(std::move(p));
  }
  return out;
}

// A transport error returns from the first line; a redirect or other answer outside 200 to 299
// becomes an error too. Scores are left to the caller.
Status Node::postJSON(const std::string& url, const std::string& json) const {
  NORV_ASSIGN_OR_RETURN(auto r, client.Post(url, json, "application/json", 0));
  if (r.status < 200 || r.status > 299) return Error(fmt::format("status {}", r.status));
  return Ok();
}

void Node::peerSaveLoop(const Stopper& stop) {
  auto next = std::chrono::steady_clock::now() + kPeerSaveInterval;
  while (!stop.WaitUntil(next)) {
    savePeers();
    // A save that overran holds one tick over; further missed ticks are dropped.
    auto t = std::chrono::steady_clock::now();
    // With ticks every 5 seconds, a save begun at 5 and ended at 18 leaves `next` at 15: that tick
    // is already due and runs at once, the one at 10 is dropped, and the following one is at 20.
    next += kPeerSaveInterval;
    if (next <= t) {
      while (next + kPeerSaveInterval <= t) next += kPeerSaveInterval;
    }
  }
}

// Test and insertion share one hold of the lock, so of two threads asking for the same peer just
// one gets true. The key's presence is the mark, and it stays until EndSyncing; without that call
// the peer could not get a new task.
bool Node::MarkSyncing(const std::string& peer) {
  MutexLock lock(syncingMu);
  if (syncing.count(peer) != 0) return false;
  syncing[peer] = true;
  return true;
}

void Node::EndSyncing(const std::string& peer) {
  MutexLock lock(syncingMu);
  syncing.erase(peer);
}

size_t Node::SyncTaskCount() {
  MutexLock lock(syncingMu);
  return syncing.size();
}

}  // namespace norv::norvd
