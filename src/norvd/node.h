// The peer book: the peers this node talks to and their bounds, the peers file, the
// synchronisation tasks running, and the one HTTP client for every outgoing request. The blocks
// seen recently (SeenBlocks) and the failure scores and bans (PeerScores) are its parts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"
#include "base/stopper.h"
#include "base/thread_annotations.h"
#include "http/client.h"
#include "norvd/check_backoff.h"
#include "norvd/peer_scores.h"
#include "norvd/relay_queues.h"
#include "norvd/seen_blocks.h"

namespace norv::norvd {

// Trims white space, puts "http://" in front unless the text starts with "http://" or
// "https://", and removes every trailing "/". Empty stays empty.
std::string normalizePeer(std::string_view text);

inline constexpr size_t kMaxPeersInFile = 200;
inline constexpr auto kClientTimeout = std::chrono::seconds(30);
// The network check of a peer from the peers file: one that went away while the node was down
// must not hold its start-up for kClientTimeout.
inline constexpr auto kSavedPeerCheckTimeout = std::chrono::seconds(3);
inline constexpr auto kPeerSaveInterval = std::chrono::seconds(5);
// Most addresses the peer book admits. Every admitted peer costs a thread and a network check per
// discovery pass, so a peer listing thousands of addresses must not make the node admit them all.
inline constexpr size_t kMaxPeers = 128;
// Bounds on what one party can hold of the book, however many names it uses. They apply to
// discovered peers (listed in another peer's /addr, or brought back from the peers file); peers
// the operator names are always admitted, in place of a discovered one when the book is full.
// Entries reaching one host and port (aliases under other paths or names):
inline constexpr size_t kMaxPeersPerEndpoint = 2;
// Discovered entries in one network group (NetGroup: an IPv4 /16, an IPv6 /32, or one host name),
// whatever their ports:
inline constexpr size_t kMaxPeersPerGroup = 16;
// Entries introduced by the /addr lists of peers in one network group:
inline constexpr size_t kMaxPeersPerSource = 16;
// Discovered entries that have served no block this node took hold at most half of the book (of
// its `max_peers`): the other half is kept for the operator's peers and for those that proved
// useful, so that a party answering on many networks cannot hold more than half of it.
// A peer that refused this node's announcement (403 or 404: it takes none from other hosts, or
// has no /addPeer) is not offered it again for this long; the refusal counts as no failure.
inline constexpr auto kAnnounceRefusalWait = std::chrono::minutes(10);
// A peer that took the announcement but whose address list still leaves this node out (its book
// is bounded, and full of others) is offered it again after a wait that starts at
// kAnnounceFirstWait and doubles with each announcement, up to kAnnounceRefusalWait; it starts
// over once the peer's list names this node.
inline constexpr auto kAnnounceFirstWait = std::chrono::seconds(4);
// Most refused addresses remembered so that each refusal is logged once.
inline constexpr size_t kMaxRefusalsRemembered = 4096;
// A peer in the book is checked again (its network, and the book saved) at most this often however
// often discovery finds it listed, as long as it fails nothing: every peer lists every other every
// 2 seconds, and a check each time would cost each node a request per listed peer per listing. (An
// operator's /addPeer, and so a peer's announcement, is always checked.)
inline constexpr auto kPeerRecheckInterval = std::chrono::seconds(60);

// Who named an address for the book.
struct PeerOrigin {
  enum class Kind {
    kOperator,   // -peer, -seeds, /addPeer: always admitted
    kFile,       // the peers file at start-up
    kListed,     // another peer's /addr
    kAnnounced,  // its own announcement from another host (/addPeer)
  };
  Kind kind = Kind::kOperator;
  std::string listed_by;  // kListed: the base URL of the peer whose list named it
  // Where the network check reached it ("127.0.0.1:8081", "[::1]:8081"); empty: taken from the URL.
  std::string endpoint;
  // kAnnounced: the address the announcement came from (http::CanonicalIP); the check must reach
  // the peer there.
  std::string announced_from = {};

  bool named() const { return kind == Kind::kOperator; }
};

// The host and port a peer URL names ("host:port", the host in lower case, "[...]" around an IPv6
// one, the scheme's port when none is written), or empty when it is no http(s) URL with a host.
std::string PeerEndpoint(std::string_view peer_url);

// The network group of a host, as the book's bounds count parties: "127.0.0.0/16" for an IPv4
// address of 127.0.x.y (IPv4-mapped IPv6 included), the first 32 bits ("x:y::/32") for IPv6, the
// name in lower case otherwise.
// Addresses of one group are cheap for one party to hold; different groups are not.
std::string NetGroup(std::string_view host);

// Thread-safety: shared by all request handlers and background tasks. Four mutexes guard the book:
// peersMu guards peers, syncingMu guards syncing, and its parts own the other two: seen_'s
// seenBlocksMu guards the seen-block memory, scores_'s peerScoreMu the failure counts and bans.
// The only nesting is peersMu before peerScoreMu (UsablePeers, AdmittedRecently). A fifth,
// save_mu_, is held by savePeers and Close for a whole save (so that saves never interleave on the
// file) and is taken before peersMu. No lock is held during a network request.
class Node {
 public:
  // Does no file access. `advertised` is normalised into selfBase. The book admits at most
  // `max_peers` addresses.
  Node(const std::string& datadir, std::string_view advertised, Clock clock = SystemClock(),
       size_t max_peers = kMaxPeers);

  const std::string selfBase;
  const std::string peersPath;
  const http::Client client;
  // For the network checks of saved peers (kSavedPeerCheckTimeout).
  const http::Client saved_peer_client;

  // The seen-block memory (SeenBlocks::Remember): true when the hash was recorded less than 10
  // minutes ago; otherwise records it and answers false.
  bool rememberSeenBlock(std::span<const uint8_t> hash) { return seen_.Remember(hash); }
  // True when the hash was recorded less than 10 minutes ago; records nothing.
  bool SeenBlockRecently(std::span<const uint8_t> hash) { return seen_.Contains(hash); }
  size_t SeenBlockCount() { return seen_.Count(); }
  // Forgets a hash recorded by rememberSeenBlock: for a block that could not be stored, so that
  // the next delivery of it is taken.
  void ForgetSeenBlock(std::span<const uint8_t> hash) { seen_.Forget(hash); }

  // True while the normalised peer is under a ban (PeerScores::IsBanned); false for an empty one.
  bool isPeerBanned(std::string_view peer);
  // Counts a failure against the normalised peer (PeerScores::MarkFailure): the 50th since the
  // last success or ban bans it for 60 seconds. Nothing for an empty peer or selfBase.
  void markPeerFailure(std::string_view peer) EXCLUDES(peersMu);
  // Forgets the normalised peer's failure count (a running ban stays).
  void markPeerSuccess(std::string_view peer);
  // Adds the peer; false for empty, selfBase, banned, already present, or when a bound refuses it
  // (then nothing is added): a full book (kMaxPeers) or, for a discovered peer, the bounds per
  // endpoint, network group and source. An operator-named peer takes the place of a discovered one
  // when the book is full (the last admitted of the group with the most entries). After a change,
  // calls the peers hook with no lock held.
  bool addPeer(std::string_view peer, const PeerOrigin& origin = {}) EXCLUDES(peersMu);
  // Sets the function addPeer calls after each addition, on its own thread, before it returns: for
  // views kept beside the book. The hook may call the book's read operations.
  // REQUIRES: called before the book is shared between threads.
  void SetPeersChangedHook(std::function<void()> hook) { peers_hook_ = std::move(hook); }
  // True when the peer is in the book or addPeer would admit it now (judged on its URL; addPeer
  // judges again with the address the network check reached). Otherwise false, and the first
  // refusal of each address is logged: "[p2p] peer book full (128 peers), not admitting %s", or
  // "[p2p] not admitting %s: %s" with the bound that refuses it.
  bool MayAdmit(const std::string& peer, const PeerOrigin& origin = {}) EXCLUDES(peersMu);
  // Notes that the peer served a block this node took: it keeps its place in a full book.
  void NoteUseful(const std::string& peer) EXCLUDES(peersMu);
  // Takes the peer out of the book (its synchronisation task ends at its next pass): for a peer
  // found on another network or genesis. False when it was not in the book.
  bool RemovePeer(const std::string& peer) EXCLUDES(peersMu);
  // True while the peer is in the book (a discovered peer leaves it when an operator-named one
  // takes its place).
  bool InBook(const std::string& peer) EXCLUDES(peersMu);
  // True when the peer is in the book, passed its network check (addPeer) less than
  // kPeerRecheckInterval ago, has failed nothing since its last success and answered its last head
  // request (NoteHeadAnswered), so that admitting it again would change nothing. With as_named the
  // operator must have named it too, since naming changes a discovered entry (it is never evicted
  // then).
  bool AdmittedRecently(const std::string& peer, bool as_named = false) EXCLUDES(peersMu);
  // Notes whether the peer's synchronisation task had its last head request answered (called when
  // that changes); a peer that stopped answering is checked again when it is named or listed.
  void NoteHeadAnswered(const std::string& peer, bool answered) EXCLUDES(peersMu);

  // The book's entries that are not empty, not selfBase and not banned, in the book's order.
  std::vector<std::string> UsablePeers() EXCLUDES(peersMu);
  // Notes whether the peer's last address list (/addr) named selfBase, that is, whether this node
  // is in its book and usable there.
  void NoteListsUs(const std::string& peer, bool lists_us) EXCLUDES(peersMu);
  // The usable peers whose last address list did not name selfBase (the ones an announcement of
  // this node can still change), less those waiting after a refusal or an announcement.
  std::vector<std::string> PeersToAnnounceTo() EXCLUDES(peersMu);
  // Notes that the peer took this node's announcement just now: PeersToAnnounceTo leaves it out
  // for the peer's wait (kAnnounceFirstWait at first), which then doubles up to
  // kAnnounceRefusalWait until the peer's list names this node (NoteListsUs).
  void NoteAnnounced(const std::string& peer) EXCLUDES(peersMu);
  // Notes that the peer refused this node's announcement just now (403 or 404): PeersToAnnounceTo
  // leaves it out for kAnnounceRefusalWait.
  void NoteAnnounceRefused(const std::string& peer) EXCLUDES(peersMu);
  // Entries that are not empty and not selfBase, banned ones included.
  size_t PeerCount() EXCLUDES(peersMu);
  // How many failure counts and bans are held.
  std::pair<size_t, size_t> ScoreSizes() { return scores_.Sizes(); }
  // Every entry of the book.
  std::vector<std::string> AllPeers() EXCLUDES(peersMu);
  // For a peer that announced itself under a name: the name, its port and the address the
  // announcement came from, at which the peer must be dialed from then on (its name may come to
  // point elsewhere); nothing for any other peer.
  struct Pin {
    std::string host;
    long port = 0;
    std::string ip;
  };
  std::optional<Pin> PinOf(const std::string& peer) EXCLUDES(peersMu);

  // Writes the usable peers (sorted, at most 200) to the peers file, unless it holds that text
  // already. A failure is logged when it follows a success (or is the first save), not again while
  // saves keep failing. Does nothing after Close.
  void savePeers() EXCLUDES(save_mu_, peersMu);
  // Waits for a save in progress, saves once more and stops every later save: for a node about
  // to exit.
  void Close() EXCLUDES(save_mu_, peersMu);
  // The peers file's entries, normalised, without empty, own and banned ones; an unreadable file
  // gives none silently, an undecodable one is logged.
  std::vector<std::string> loadPeers();
  // POSTs the JSON text; errors are the transport error or "status %d" for a non-2xx answer.
  Status postJSON(const std::string& url, const std::string& json) const;
  // Calls savePeers every 5 seconds, first 5 seconds after it starts, until `stop`.
  void peerSaveLoop(const Stopper& stop);

  // Marks the peer as having a synchronisation task; false when it already had one.
  bool MarkSyncing(const std::string& peer) EXCLUDES(syncingMu);
  // The peer's task has ended (its peer left the book): a later admission starts a new one.
  void EndSyncing(const std::string& peer) EXCLUDES(syncingMu);
  // Synchronisation tasks running.
  size_t SyncTaskCount() EXCLUDES(syncingMu);

  // The peers file text for a list of addresses (the indented layout).
  static std::string EncodePeersFile(const std::vector<std::string>& peers);

 private:
  TimePoint Now() const { return clock_(); }
  size_t MaxUntried() const { return max_peers_ / 2; }
  void SaveLocked() REQUIRES(save_mu_) EXCLUDES(peersMu);
  // UsablePeers, or with to_announce only those PeersToAnnounceTo names.
  std::vector<std::string> Usable(bool to_announce) EXCLUDES(peersMu);

  // What the book keeps of each peer, beside its URL.
  struct BookEntry {
    bool named = false;          // by the operator: never refused for a bound, never evicted
    std::string endpoint;        // "host:port" it answers at
    std::string group;           // the network group of `endpoint`'s host
    std::string source;          // the group whose /addr introduced it; empty when no list did
    uint64_t seq = 0;            // admission order
    TimePoint checked;           // its last network check that passed
    bool answering = true;       // its synchronisation task's last head request was answered
    bool lists_us = false;       // its last address list named selfBase
    bool useful = false;         // it served a block this node took (NoteUseful)
    bool vouched = false;        // listed by a peer the operator named or that served blocks
    std::string announced_from;  // its announcement's address (kAnnounced), which it is dialed at
    TimePoint announce_after;    // no announcement to it before then
    std::chrono::seconds announce_wait{0};  // the wait after its next announcement; 0: the first
  };
  // Why the book would refuse the peer now ("" when it would take it), and for an operator-named
  // peer in a full book the discovered entry it would replace.
  struct Verdict {
    std::string refusal;
    bool full = false;
    std::string evict;
  };
  Verdict Judge(const std::string& peer, const BookEntry& entry) REQUIRES(peersMu);
  // A random discovered entry of the group holding the most discovered entries that did not prove
  // useful (with unvouched_only, nor were vouched for) (`peer`; with named_too, when there is none,
  // the operator's oldest entry; else ""), and how many such entries that group holds.
  struct Replacement {
    std::string peer;
    size_t group_size = 0;
  };
  Replacement Replaceable(bool named_too, bool unvouched_only) REQUIRES(peersMu);
  BookEntry EntryFor(const std::string& peer, const PeerOrigin& origin) REQUIRES(peersMu);
  // Logs the first refusal of each address (at most kMaxRefusalsRemembered are remembered).
  void NoteRefusal(const std::string& peer, const Verdict& v) EXCLUDES(peersMu);

  const Clock clock_;
  const size_t max_peers_;
  std::function<void()> peers_hook_;  // set before the book is shared, then only read
  Mutex save_mu_ ACQUIRED_BEFORE(peersMu);
  bool save_failing_ GUARDED_BY(save_mu_) = false;
  bool closed_ GUARDED_BY(save_mu_) = false;
  Mutex peersMu;  // taken before scores_'s peerScoreMu
  std::map<std::string, BookEntry> peers GUARDED_BY(peersMu);
  uint64_t next_seq_ GUARDED_BY(peersMu) = 0;
  std::mt19937_64 random_ GUARDED_BY(peersMu){std::random_device{}()};
  std::set<std::string> refused_ GUARDED_BY(peersMu);  // addresses whose refusal was logged
  Mutex syncingMu;
  std::map<std::string, bool> syncing GUARDED_BY(syncingMu);
  SeenBlocks seen_;
  PeerScores scores_;

 public:
  // How often addresses heard from peers are checked (discovery).
  CheckBackoff check_backoff;
  // The relay to peers (relay.h), whose outcomes count as the peers' successes and failures.
  // Declared last: it is stopped and destroyed first, while the book it reports to still stands.
  RelayQueues relay;
};

}  // namespace norv::norvd
