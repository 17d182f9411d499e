// Load generator for transaction admission.
//
//   submit_load prepare DIR TXFILE [ACCOUNTS]
//     builds a data directory whose chain funds ACCOUNTS accounts (default 200), and writes to
//     TXFILE as many pre-signed transfers from each as the pool takes from one sender, one JSON
//     body a line, each account's in nonce order.
//   submit_load post PORT TXFILE [CONNECTIONS [BATCH]]
//     checks every signature of TXFILE with libsodium on all cores (the reference), then posts
//     the transfers to http://127.0.0.1:PORT/submitTx over CONNECTIONS keep-alive connections
//     (default 64; one account's transfers all go over one connection, in order) and prints
//     "admitted N refused N seconds S verify_per_s V". With BATCH, each request posts the next
//     BATCH transfers of its connection to /submitTxs as one array.
//   submit_load verify DATADIR
//     checks the signature of every transaction in DATADIR's block files with libsodium on all
//     cores and prints "transactions N verify_per_s V": the ceiling of taking that chain.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chain/chain.h"
#include "chain/params.h"
#include "core/json_form.h"
#include "crypto/ed25519.h"
#include "lib/block_files.h"
#include "testing/chain/chain_fixture.h"

namespace norv {
namespace {

namespace fixture = norv::testing;

double SecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "submit_load: %s\n", what.c_str());
  return 1;
}

int Prepare(const std::string& dir, const std::string& txfile, int accounts) {
  const int64_t now = UnixSeconds(std::chrono::system_clock::now());
  const int per_block = chain::MaxPendingPerAddress;  // transfers the miner may have pending
  const int funding_blocks = (accounts + per_block - 1) / per_block;
  fixture::ManualClock manual(now - 60 * (funding_blocks + 3));
  auto opened = chain::NewChain(fixture::NodeConfig(dir), manual.AsClock());
  if (!opened.ok()) return Fail(opened.error().message());
  chain::Chain& ch = **opened;
  const fixture::TestKey miner = fixture::NewKey();
  const fixture::TestKey sink = fixture::NewKey();
  std::vector<fixture::TestKey> keys;
  for (int i = 0; i < accounts; ++i) keys.push_back(fixture::NewKey());

  constexpr uint64_t kFunds = 1'000'000;
  auto mine = [&]() -> bool {
    manual.Advance(std::chrono::seconds(60));
    auto b = ch.MineOneBlock(miner.addr);
    if (!b.ok()) std::fprintf(stderr, "submit_load: %s\n", b.error().message().c_str());
    return b.ok();
  };
  if (!mine()) return 1;
  for (int i = 0; i < accounts; ++i) {
    auto tx = fixture::SignTransfer(miner, keys[i].addr, kFunds, chain::MinTxFee,
                                    ch.Nonce(miner.addr) + 1 + static_cast<uint64_t>(i % per_block),
                                    manual.Unix())
                  .value();
    if (auto s = ch.SubmitTx(tx); !s.ok()) return Fail(s.error().message());
    if ((i + 1) % per_block == 0 && !mine()) return 1;
  }
  if (!mine()) return 1;
  for (const auto& k : keys) {
    if (ch.Balance(k.addr) != kFunds) return Fail("an account was not funded");
  }

  std::ofstream out(txfile);
  for (const auto& k : keys) {
    for (int n = 1; n <= chain::MaxPendingPerAddress; ++n) {
      out << core::EncodeTransaction(fixture::SignTransfer(k, sink.addr, 10, chain::MinTxFee,
                                                           static_cast<uint64_t>(n), now)
                                         .value())
          << '\n';
    }
  }
  if (!out.good()) return Fail("cannot write " + txfile);
  std::printf("%s: %lu blocks, %d accounts, %d transfers\n", dir.c_str(),
              static_cast<unsigned long>(ch.Height()), accounts,
              accounts * chain::MaxPendingPerAddress);
  return 0;
}

struct Account {
  std::vector<std::string> bodies;
};

// Transactions per second of checking every signature with libsodium on all cores; 0 when one
// cannot be checked or fails.
double VerifyRate(const std::vector<const core::Transaction*>& txs) {
  struct Signed {
    Bytes msg, pub, sig;
  };
  std::vector<Signed> msgs;
  for (const core::Transaction* tx : txs) {
    auto sb = tx->SigningBytes();
    if (!sb.ok()) return 0;
    msgs.push_back({std::move(sb).value(), tx->PubKey, tx->Sig});
  }
  std::atomic<size_t> next{0}, bad{0};
  auto work = [&] {
    for (;;) {
      const size_t start = next.fetch_add(64);
      if (start >= msgs.size()) return;
      for (size_t i = start; i < std::min(msgs.size(), start + 64); ++i) {
        if (!crypto::Ed25519Verify(msgs[i].pub, msgs[i].msg, msgs[i].sig)) ++bad;
      }
    }
  };
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
    threads.emplace_back(work);
  }
  work();
  for (auto& t : threads) t.join();
  const double secs = SecondsSince(t0);
  if (bad != 0) return 0;
  return static_cast<double>(msgs.size()) / secs;
}

// One keep-alive connection posting its queue of bodies one after another.
struct Connection {
  int fd = -1;
  std::vector<const std::string*> queue;
  size_t next = 0;
  std::string out;
  size_t sent = 0;
  std::string in;
  size_t taken = 0;  // bodies in the request under way
  bool done = false;
};

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

void StartRequest(Connection& c, size_t batch) {
  std::string body;
  const char* path = "/submitTx";
  if (batch == 0) {
    body = *c.queue[c.next++];
    c.taken = 1;
  } else {
    path = "/submitTxs";
    body = "[";
    for (c.taken = 0; c.taken < batch && c.next < c.queue.size(); ++c.taken) {
      if (c.taken > 0) body += ',';
      body += *c.queue[c.next++];
    }
    body += ']';
  }
  c.out = std::string("POST ") + path +
          " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
          "Content-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
  c.sent = 0;
  c.in.clear();
}

size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The status of a whole response at the start of `in`, or 0 while it is incomplete.
int CompleteResponse(const std::string& in) {
  const size_t head_end = in.find("\r\n\r\n");
  if (head_end == std::string::npos) return 0;
  size_t length = 0;
  const size_t cl = in.find("Content-Length: ");
  if (cl != std::string::npos && cl < head_end)
    length = std::strtoul(in.c_str() + cl + 16, nullptr, 10);
  if (in.size() < head_end + 4 + length) return 0;
  return std::atoi(in.c_str() + 9);
}

int Post(int port, const std::string& txfile, int connections, size_t batch) {
  std::ifstream f(txfile);
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  if (lines.empty()) return Fail("no transactions in " + txfile);
  std::vector<core::Transaction> decoded;
  decoded.reserve(lines.size());
  for (const auto& l : lines) {
    auto tx = core::DecodeTransaction(l);
    if (!tx.ok()) return Fail("a transaction of " + txfile + ": " + tx.error().message());
    decoded.push_back(std::move(tx).value());
  }
  std::vector<const core::Transaction*> txs;
  for (const auto& tx : decoded) txs.push_back(&tx);
  const double verify_rate = VerifyRate(txs);
  if (verify_rate <= 0) return Fail("a transaction of " + txfile + " does not verify");

  // Lines are grouped by account, MaxPendingPerAddress each; account i goes to connection i % n.
  const size_t per = chain::MaxPendingPerAddress;
  const size_t accounts = lines.size() / per;
  std::vector<Connection> conns(static_cast<size_t>(connections));
  for (size_t a = 0; a < accounts; ++a) {
    for (size_t k = 0; k < per; ++k) conns[a % conns.size()].queue.push_back(&lines[a * per + k]);
  }
  for (auto& c : conns) {
    if (c.queue.empty()) {
      c.done = true;
      continue;
    }
    c.fd = Connect(port);
    if (c.fd < 0) return Fail("cannot connect to 127.0.0.1:" + std::to_string(port));
  }

  size_t admitted = 0, refused = 0;
  std::string first_refusal;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto& c : conns) {
    if (!c.done) StartRequest(c, batch);
  }
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    std::vector<Connection*> live;
    for (auto& c : conns) {
      if (c.done) continue;
      fds.push_back({c.fd, static_cast<short>(c.sent < c.out.size() ? POLLOUT : POLLIN), 0});
      live.push_back(&c);
    }
    if (live.empty()) break;
    if (poll(fds.data(), fds.size(), 30000) <= 0) return Fail("no answer within 30 s");
    for (size_t i = 0; i < live.size(); ++i) {
      Connection& c = *live[i];
      if (fds[i].revents == 0) continue;
      if (c.sent < c.out.size()) {
        ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n <= 0) return Fail("send failed");
        c.sent += static_cast<size_t>(n);
        continue;
      }
      char buf[16384];
      ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
      if (n <= 0) return Fail("connection closed by the node");
      c.in.append(buf, static_cast<size_t>(n));
      const int status = CompleteResponse(c.in);
      if (status == 0) continue;
      const std::string_view body = std::string_view(c.in).substr(c.in.find("\r\n\r\n") + 4);
      const size_t ok = status != 200 ? 0 : batch == 0 ? 1 : Count(body, "\"ok\":true");
      admitted += ok;
      refused += c.taken - ok;
      if (ok < c.taken && first_refusal.empty()) first_refusal = body;
      if (c.next < c.queue.size()) {
        StartRequest(c, batch);
      } else {
        c.done = true;
        close(c.fd);
      }
    }
  }
  const double secs = SecondsSince(t0);
  if (!first_refusal.empty())
    std::fprintf(stderr, "submit_load: refused: %s\n", first_refusal.c_str());
  std::printf("admitted %zu refused %zu seconds %.6f verify_per_s %.0f\n", admitted, refused, secs,
              verify_rate);
  return 0;
}

// The reference for a chain's acceptance: every transaction of the block files under DATADIR
// (one line of JSON each) checked with libsodium on all cores.
int Verify(const std::string& datadir) {
  auto blocks = bench::ReadBlockFiles(datadir);
  if (!blocks.ok()) return Fail(blocks.error().message());
  std::vector<const core::Transaction*> txs;
  for (const auto& b : *blocks) {
    for (const auto& tx : b->Txs) txs.push_back(&tx);
  }
  if (txs.empty()) return Fail("no transactions under " + datadir);
  const double verify_rate = VerifyRate(txs);
  if (verify_rate <= 0) return Fail("a transaction under " + datadir + " does not verify");
  std::printf("transactions %zu verify_per_s %.0f\n", txs.size(), verify_rate);
  return 0;
}

}  // namespace
}  // namespace norv

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc == 3) return norv::Verify(argv[2]);
  if (mode == "prepare" && (argc == 4 || argc == 5)) {
    return norv::Prepare(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 200);
  }
  if (mode == "post" && argc >= 4 && argc <= 6) {
    return norv::Post(std::atoi(argv[2]), argv[3], argc >= 5 ? std::atoi(argv[4]) : 64,
                      argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 0);
  }
  std::fprintf(stderr,
               "usage: %s prepare DIR TXFILE [ACCOUNTS]\n"
               "       %s post PORT TXFILE [CONNECTIONS [BATCH]]\n"
               "       %s verify DATADIR\n",
               argv[0], argv[0], argv[0]);
  return 2;
}
