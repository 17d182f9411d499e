#include "norvd/node.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/log.h"
#include "http/router.h"
#include "http/server.h"
#include "norvd/handlers.h"
#include "testing/chain/chain_fixture.h"
#include "testing/expect_error.h"

namespace norv::norvd {
namespace {

using testing::ManualClock;
using testing::TempDir;

TEST(NormalizePeerTest, Forms) {
  const std::pair<const char*, const char*> cases[] = {
      {" 127.0.0.1:8081 \t", "http://127.0.0.1:8081"},
      {"http://a:1///", "http://a:1"},
      {"https://a:1/", "https://a:1"},
      {"HTTP://a:1", "http://HTTP://a:1"},
      {"/", "http:"},
      {"  ", ""},
      {"\u00a0x\u3000", "http://x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizePeer(in), want) << in;
}

class NodeTest : public ::testing::Test {
 protected:
  // A book larger than the peers file, to see the file's own limit.
  NodeTest() : node_(dir_.str(), "http://self:1/", clock_.AsClock(), 1000) {
    log::SetSinkForTest([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~NodeTest() override { log::SetSinkForTest(nullptr); }

  TempDir dir_;
  ManualClock clock_{testing::kChainTestUnix};
  Node node_;
  std::vector<std::string> lines_;
};

// The book's side of the scores (PeerScores has the rest): failures count against the normalised
// address, never against the node's own, a banned peer is neither admitted nor used until its ban
// ends, and a book peer's count is kept whatever else fails.
TEST_F(NodeTest, FailuresCountAgainstTheNormalisedPeerAndBanItFromUse) {
  const std::string peer = "http://p:1";
  ASSERT_TRUE(node_.addPeer(peer));
  node_.markPeerFailure(peer);
  node_.markPeerSuccess(" p:1/ ");
  EXPECT_EQ(node_.ScoreSizes(), std::make_pair(size_t{0}, size_t{0}));
  for (int i = 0; i < 30; ++i) node_.markPeerFailure("p:1/");
  for (size_t i = 0; i < 2 * kMaxOutsideFailureCounts; ++i) {
    node_.markPeerFailure(fmt::format("http://127.0.{}.{}:9", i / 250, i % 250 + 1));
  }
  EXPECT_EQ(node_.ScoreSizes(), std::make_pair(kMaxOutsideFailureCounts + 1, size_t{0}));
  for (int i = 0; i < 19; ++i) node_.markPeerFailure(peer);
  EXPECT_FALSE(node_.isPeerBanned(" p:1/ "));
  node_.markPeerFailure(peer);  // the 50th: one count, and it outlived the flood
  EXPECT_TRUE(node_.isPeerBanned("p:1/"));
  EXPECT_FALSE(node_.isPeerBanned(" "));
  EXPECT_FALSE(node_.addPeer(peer));
  clock_.Advance(kBanLength);
  EXPECT_TRUE(node_.addPeer("http://q:1"));
  EXPECT_EQ(node_.UsablePeers(), (std::vector<std::string>{"http://q:1"}));
  clock_.Advance(std::chrono::seconds(1));
  // The book kept the peer: it is usable again.
  EXPECT_EQ(node_.UsablePeers(), (std::vector<std::string>{peer, "http://q:1"}));

  for (int i = 0; i < 60; ++i) node_.markPeerFailure(" self:1 ");  // own URL: nothing
  EXPECT_FALSE(node_.isPeerBanned("http://self:1"));
}

TEST_F(NodeTest, AddSaveAndLoadPeers) {
  EXPECT_TRUE(node_.addPeer("a:1"));
  EXPECT_FALSE(node_.addPeer("http://a:1/"));
  EXPECT_FALSE(node_.addPeer("self:1"));
  EXPECT_FALSE(node_.addPeer(" "));

  node_.savePeers();
  EXPECT_EQ(*ReadFile(node_.peersPath), "{\n  \"peers\": [\n    \"http://a:1\"\n  ]\n}");
  TempDir empty_dir;
  Node empty(empty_dir.str(), "", clock_.AsClock());
  empty.savePeers();
  EXPECT_EQ(*ReadFile(empty.peersPath), "{\n  \"peers\": []\n}");

  for (int i = 0; i < 250; ++i) node_.addPeer(fmt::format("h{:03d}:1", i));
  for (int i = 0; i < 50; ++i) node_.markPeerFailure("h000:1");  // banned: left out of the file
  node_.savePeers();
  std::vector<std::string> loaded = node_.loadPeers();
  ASSERT_EQ(loaded.size(), 200u);
  EXPECT_EQ(loaded.front(), "http://a:1");
  EXPECT_EQ(loaded[1], "http://h001:1");
  EXPECT_EQ(node_.PeerCount(), 251u);  // the banned peer stays in the book

  ASSERT_TRUE(
      WriteFile(node_.peersPath, R"({"PEERS":[" x:1 ","http://self:1","",  "x:1"]})", 0644).ok());
  EXPECT_EQ(node_.loadPeers(), (std::vector<std::string>{"http://x:1", "http://x:1"}));
  ASSERT_TRUE(WriteFile(node_.peersPath, "[", 0644).ok());
  lines_.clear();
  EXPECT_TRUE(node_.loadPeers().empty());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("[p2p] decode peers file: "), std::string::npos);
}

// Every peer names every other every 2 seconds; only a change costs a write or a check.
TEST_F(NodeTest, UnchangedBookIsNotWrittenAgainNorRecentPeersCheckedAgain) {
  auto inode = [this] {
    struct stat st {};
    return ::stat(node_.peersPath.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  ASSERT_TRUE(node_.addPeer("a:1"));
  node_.savePeers();
  const ino_t first = inode();
  ASSERT_NE(first, ino_t{0});
  node_.savePeers();
  EXPECT_EQ(inode(), first);  // the same file: not replaced
  ASSERT_TRUE(WriteFile(node_.peersPath, "{}", 0644).ok());
  node_.savePeers();  // a file that no longer holds the book is written again
  EXPECT_EQ(*ReadFile(node_.peersPath), "{\n  \"peers\": [\n    \"http://a:1\"\n  ]\n}");

  EXPECT_TRUE(node_.AdmittedRecently("http://a:1"));
  EXPECT_TRUE(node_.AdmittedRecently("http://a:1", /*as_named=*/true));
  EXPECT_FALSE(node_.AdmittedRecently("http://c:1"));  // not in the book
  clock_.Advance(kPeerRecheckInterval);
  EXPECT_FALSE(node_.AdmittedRecently("http://a:1"));  // due for its check
  EXPECT_FALSE(node_.addPeer("a:1"));                  // which passed again
  EXPECT_TRUE(node_.AdmittedRecently("http://a:1"));
  node_.markPeerFailure("http://a:1");  // a peer that fails is checked at once
  EXPECT_FALSE(node_.AdmittedRecently("http://a:1"));
  node_.markPeerSuccess("http://a:1");
  EXPECT_TRUE(node_.AdmittedRecently("http://a:1"));
  node_.NoteHeadAnswered("http://a:1", false);  // nor one that stopped answering
  EXPECT_FALSE(node_.AdmittedRecently("http://a:1"));
  node_.NoteHeadAnswered("http://a:1", true);
  EXPECT_TRUE(node_.AdmittedRecently("http://a:1"));

  // A discovered peer that the operator now names is checked, so that it becomes named.
  ASSERT_TRUE(node_.addPeer("b:1", PeerOrigin{PeerOrigin::Kind::kListed, "http://a:1", ""}));
  EXPECT_TRUE(node_.AdmittedRecently("http://b:1"));
  EXPECT_FALSE(node_.AdmittedRecently("http://b:1", /*as_named=*/true));
  EXPECT_FALSE(node_.addPeer("b:1"));
  EXPECT_TRUE(node_.AdmittedRecently("http://b:1", /*as_named=*/true));
}

TEST_F(NodeTest, AnnouncesGoOnlyToPeersWhoseListLeftThisNodeOut) {
  ASSERT_TRUE(node_.addPeer("a:1"));
  ASSERT_TRUE(node_.addPeer("b:1"));
  EXPECT_EQ(node_.PeersToAnnounceTo(), (std::vector<std::string>{"http://a:1", "http://b:1"}));
  node_.NoteListsUs("http://a:1", true);
  node_.NoteListsUs("http://c:1", true);  // not in the book: nothing to note
  EXPECT_EQ(node_.PeersToAnnounceTo(), std::vector<std::string>{"http://b:1"});
  node_.NoteListsUs("http://a:1", false);
  EXPECT_EQ(node_.PeersToAnnounceTo(), (std::vector<std::string>{"http://a:1", "http://b:1"}));
}

TEST_F(NodeTest, AnnouncementsToAPeerThatLeavesThisNodeOutComeEverMoreRarely) {
  ASSERT_TRUE(node_.addPeer("a:1"));
  const std::vector<std::string> a = {"http://a:1"};
  auto waits_out = [&](int seconds) {
    node_.NoteAnnounced("http://a:1");
    clock_.Advance(std::chrono::seconds(seconds - 1));
    EXPECT_TRUE(node_.PeersToAnnounceTo().empty()) << seconds;
    clock_.Advance(std::chrono::seconds(1));
    EXPECT_EQ(node_.PeersToAnnounceTo(), a) << seconds;
  };
  for (int seconds : {4, 8, 16, 32, 64, 128, 256, 512, 600, 600}) waits_out(seconds);
  // Once its list names this node, the waits start over.
  node_.NoteListsUs("http://a:1", true);
  node_.NoteListsUs("http://a:1", false);
  EXPECT_EQ(node_.PeersToAnnounceTo(), a);
  waits_out(4);
}

TEST_F(NodeTest, PeerRefusingAnAnnouncementIsLeftOutForAWhile) {
  ASSERT_TRUE(node_.addPeer("a:1"));
  ASSERT_TRUE(node_.addPeer("b:1"));
  node_.NoteAnnounceRefused("http://a:1");
  node_.NoteAnnounceRefused("http://c:1");  // not in the book: nothing to note
  EXPECT_EQ(node_.PeersToAnnounceTo(), std::vector<std::string>{"http://b:1"});
  EXPECT_EQ(node_.UsablePeers(), (std::vector<std::string>{"http://a:1", "http://b:1"}));
  clock_.Advance(kAnnounceRefusalWait - std::chrono::seconds(1));
  EXPECT_EQ(node_.PeersToAnnounceTo(), std::vector<std::string>{"http://b:1"});
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(node_.PeersToAnnounceTo(), (std::vector<std::string>{"http://a:1", "http://b:1"}));
}

TEST_F(NodeTest, BookAdmitsAtMostItsBound) {
  TempDir small_dir;
  Node small(small_dir.str(), "", clock_.AsClock(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(small.MayAdmit(fmt::format("http://h{}:1", i)));
    EXPECT_TRUE(small.addPeer(fmt::format("h{}:1", i)));
  }
  EXPECT_TRUE(small.MayAdmit("http://h0:1"));  // admitted peers keep their place
  EXPECT_FALSE(small.addPeer("h0:1"));
  // The operator's newest add always gets in: every entry is theirs, so the oldest gives way.
  EXPECT_TRUE(small.MayAdmit("http://x:1"));
  EXPECT_TRUE(small.addPeer("x:1"));
  EXPECT_FALSE(small.InBook("http://h0:1"));
  EXPECT_EQ(small.PeerCount(), 3u);
  // A discovered address finds no room; one line per refused address.
  const PeerOrigin from_file{PeerOrigin::Kind::kFile, "", ""};
  lines_.clear();
  EXPECT_FALSE(small.MayAdmit("http://y:1", from_file));
  EXPECT_FALSE(small.MayAdmit("http://y:1", from_file));
  EXPECT_FALSE(small.addPeer("y:1", from_file));
  EXPECT_FALSE(small.MayAdmit("http://z:1", from_file));
  EXPECT_EQ(small.PeerCount(), 3u);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_TRUE(lines_[0].ends_with("[p2p] peer book full (3 peers), not admitting http://y:1"))
      << lines_[0];
  EXPECT_TRUE(lines_[1].ends_with("not admitting http://z:1"));
  EXPECT_EQ(kMaxPeers, 128u);
}

TEST(NetGroupTest, Groups) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.1.7", "127.0.0.0/16"},          {"127.20.30.40", "127.20.0.0/16"},
      {"::ffff:127.20.1.1", "127.20.0.0/16"}, {"::1", "0:0::/32"},
      {"Node.Example", "node.example"},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(NetGroup(host), want) << host;
}

TEST(PeerEndpointTest, HostAndPortOfAURL) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8081", "127.0.0.1:8081"},
      {"http://127.0.0.1:8081/a7?x#y", "127.0.0.1:8081"},
      {"http://Node.Example/x", "node.example:80"},
      {"https://node.example", "node.example:443"},
      {"http://user:pw@h:9/p", "h:9"},
      {"http://[::1]:8081/p", "[::1]:8081"},
      {"http://[::1]/", "[::1]:80"},
      {"http:", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(PeerEndpoint(url), want) << url;
}

// One party under many names holds a small share of the book; the operator's peers always get in.
TEST_F(NodeTest, BoundsPerEndpointHostAndSource) {
  using Kind = PeerOrigin::Kind;
  const PeerOrigin from_file{Kind::kFile, "", ""};
  auto listed_by = [](const std::string& lister) { return PeerOrigin{Kind::kListed, lister, ""}; };
  TempDir dir;
  Node book(dir.str(), "", clock_.AsClock(), 80);

  // Aliases of one host and port under other paths: two entries, then refused before any request.
  EXPECT_TRUE(book.addPeer("http://127.0.0.1:1/a0", from_file));
  EXPECT_TRUE(book.addPeer("http://127.0.0.1:1/a1", listed_by("http://127.0.0.1:1/a0")));
  EXPECT_FALSE(book.MayAdmit("http://127.0.0.1:1/a2", listed_by("http://127.0.0.1:1/a0")));
  EXPECT_FALSE(book.addPeer("http://127.0.0.1:1/a2", from_file));
  // Another name that answered at the same address (as the network check saw it) is an alias too.
  EXPECT_TRUE(book.MayAdmit("http://alias.example:1", from_file));
  EXPECT_FALSE(book.addPeer("http://alias.example:1", PeerOrigin{Kind::kFile, "", "127.0.0.1:1"}));

  // One host, many ports (or one network group): kMaxPeersPerGroup discovered entries.
  for (size_t i = 2; i < kMaxPeersPerGroup + 5; ++i) {
    book.addPeer(fmt::format("http://127.0.0.1:{}", i), from_file);
  }
  EXPECT_FALSE(book.addPeer("http://127.0.7.7:1", from_file));
  EXPECT_EQ(book.PeerCount(), kMaxPeersPerGroup);

  // What one network group's lists bring in: kMaxPeersPerSource entries, whichever of its peers
  // lists them.
  size_t admitted = 0;
  for (size_t i = 0; i < kMaxPeersPerSource + 5; ++i) {
    admitted += book.addPeer(fmt::format("http://127.{}.0.1:1", 10 + i),
                             listed_by(fmt::format("http://127.0.0.1:{}", 2 + i % 3)));
  }
  EXPECT_EQ(admitted, kMaxPeersPerSource - 1);  // a1 came from that group's list already
  EXPECT_EQ(book.PeerCount(), kMaxPeersPerGroup + kMaxPeersPerSource - 1);

  // A listed peer that is refused leaves one line, once.
  lines_.clear();
  book.MayAdmit("http://127.0.0.1:1/a9", listed_by("http://127.0.0.1:1/a0"));
  book.MayAdmit("http://127.0.0.1:1/a9", from_file);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(
      lines_[0].ends_with("[p2p] not admitting http://127.0.0.1:1/a9: 2 peers at "
                          "127.0.0.1:1 already"))
      << lines_[0];

  // Discovered peers that served no block hold half the book at most: past that a discovered
  // address of another group takes the place of a random entry of the group holding the most
  // (127.0.0.0/16); the other half stays for the operator's peers and those that proved useful.
  for (int i = 0; book.PeerCount() < 40; ++i) {
    ASSERT_TRUE(book.addPeer(fmt::format("http://127.2.0.{}:1", i), from_file));
  }
  auto in_group = [&](std::string_view prefix) {
    size_t n = 0;
    for (const auto& p : book.AllPeers()) n += p.starts_with(prefix);
    return n;
  };
  ASSERT_EQ(in_group("http://127.0.0.1:"), kMaxPeersPerGroup);
  EXPECT_TRUE(book.addPeer("http://127.3.0.1:1", from_file));
  EXPECT_EQ(in_group("http://127.0.0.1:"), kMaxPeersPerGroup - 1);
  EXPECT_EQ(book.PeerCount(), 40u);
  book.NoteUseful("http://127.2.0.0:1");  // it served a block: no longer counted against the share
  EXPECT_TRUE(book.addPeer("http://127.6.0.1:1", from_file));
  EXPECT_EQ(book.PeerCount(), 41u);

  // The operator's adds fill the book, then take the places of discovered entries.
  for (int i = 0; i < 40; ++i) {
    EXPECT_TRUE(book.MayAdmit(fmt::format("http://127.4.0.{}:1", i)));
    EXPECT_TRUE(book.addPeer(fmt::format("http://127.4.0.{}:1", i))) << i;
  }
  EXPECT_EQ(book.PeerCount(), 80u);
  EXPECT_EQ(in_group("http://127.4.0."), 40u);
  EXPECT_EQ(in_group("http://127.0.0.1:"), kMaxPeersPerGroup - 2);
  // So do aliases of one endpoint: the newest two are kept.
  for (int i = 0; i < 130; ++i) EXPECT_TRUE(book.addPeer(fmt::format("http://127.5.0.1:1/{}", i)));
  EXPECT_EQ(in_group("http://127.5.0.1:1/"), kMaxPeersPerEndpoint);
  EXPECT_TRUE(book.InBook("http://127.5.0.1:1/129"));
  EXPECT_EQ(book.PeerCount(), 80u);
}

// A party answering in as many networks as there are places cannot be outdone by network groups
// alone: an address that a peer the operator named (or one that served blocks) listed takes a
// place in the untried share at once, and keeps it against the addresses nobody vouched for.
TEST_F(NodeTest, AnAddressListedByANamedPeerTakesAPlaceInTheUntriedShare) {
  using Kind = PeerOrigin::Kind;
  const PeerOrigin from_file{Kind::kFile, "", ""};
  TempDir dir;
  Node book(dir.str(), "", clock_.AsClock(), 8);  // 4 places for untried discovered peers
  ASSERT_TRUE(book.addPeer("http://127.1.0.1:1"));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(book.addPeer(fmt::format("http://127.{}.0.1:1", 10 + i), from_file));
  }
  EXPECT_FALSE(book.addPeer("http://127.20.0.1:1", from_file));
  EXPECT_TRUE(
      book.addPeer("http://127.21.0.1:1", PeerOrigin{Kind::kListed, "http://127.1.0.1:1", ""}));
  EXPECT_EQ(book.PeerCount(), 5u);
  EXPECT_FALSE(book.addPeer("http://127.22.0.1:1", from_file));
  EXPECT_TRUE(book.InBook("http://127.21.0.1:1"));
}

TEST_F(NodeTest, AFailingPeersFileIsReportedOnceUntilASaveSucceeds) {
  TempDir parent;
  std::string dir = parent.str() + "/d";
  Node node(dir, "", clock_.AsClock());  // the directory does not exist yet
  node.addPeer("a:1");
  lines_.clear();
  for (int i = 0; i < 3; ++i) node.savePeers();
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("[p2p] save peers file: open " + dir + "/peers.json.tmp: no such file"),
            std::string::npos);
  ASSERT_TRUE(MkdirAll(dir, 0755).ok());
  node.savePeers();
  EXPECT_TRUE(ReadFile(node.peersPath).ok());
  ASSERT_TRUE(RemoveFile(node.peersPath).ok());
  ASSERT_EQ(::rmdir(dir.c_str()), 0);
  node.savePeers();  // failing again after a success: reported again
  EXPECT_EQ(lines_.size(), 2u);
}

TEST_F(NodeTest, CloseSavesOnceAndStopsLaterSaves) {
  node_.addPeer("a:1");
  node_.Close();
  EXPECT_EQ(*ReadFile(node_.peersPath), "{\n  \"peers\": [\n    \"http://a:1\"\n  ]\n}");
  node_.addPeer("b:1");
  node_.savePeers();  // after Close: nothing written
  EXPECT_EQ(node_.loadPeers(), (std::vector<std::string>{"http://a:1"}));
}

TEST_F(NodeTest, PostJsonReportsStatus) {
  http::Router router;
  router.Handle("/x", [](const http::Request&) { return http::ErrorResponse(403, "no"); });
  router.Handle("/ok", [](const http::Request&) { return http::JsonResponse("{}"); });
  http::Server server(router);
  ASSERT_TRUE(server.Listen("127.0.0.1:0").ok());
  std::thread t([&] { (void)server.Run(); });
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_ERROR(node_.postJSON(base + "/x", "{}"), "status 403");
  EXPECT_TRUE(node_.postJSON(base + "/ok", "{}").ok());
  server.Stop();
  t.join();
}

TEST(LoopbackTest, RemoteAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:5", true},       {"127.9.9.9:5", true},
      {"[::1]:5", true},           {"[::ffff:127.0.0.1]:5", true},
      {"192.0.2.1:5", false},      {"[::2]:5", false},
      {"localhost:5", false},      {"127.0.0.1", false},
      {"[fe80::1%eth0]:5", false}, {"", false},
  };
  for (const auto& [addr, want] : cases) EXPECT_EQ(isLoopbackRemoteAddr(addr), want) << addr;
  EXPECT_EQ(nextReward(0), 753968253u);
  EXPECT_EQ(nextReward(UINT64_MAX), 0u);
}

}  // namespace
}  // namespace norv::norvd
