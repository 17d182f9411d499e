// libFuzzer target for the peer answers that synchronisation decodes: a real server on a loopback
// port answers with the fuzzer's bytes, and the node's own peer queries (head, block, address
// list, pool, network check) fetch and decode them through the HTTP client. A decoded block must
// encode and decode to itself; a decoded pool answer must respect its bound. Build and run with
// test/fuzz/run.sh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "chain/chain.h"
#include "chain/config.h"
#include "core/json_form.h"
#include "http/router.h"
#include "http/server.h"
#include "norvd/node.h"
#include "norvd/sync.h"

namespace {

std::mutex answer_mu;
norv::http::Response answer;  // what the fake peer answers next, on every path

struct Fixture {
  std::string dir;
  norv::http::Router router;
  std::unique_ptr<norv::http::Server> server;
  std::string base;
  std::unique_ptr<norv::chain::Chain> chain;
  std::unique_ptr<norv::norvd::Node> node;
  std::unique_ptr<norv::norvd::SyncContext> ctx;
  std::unique_ptr<norv::http::Client::Session> session;
};

Fixture& F() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    char tmpl[] = "/tmp/norv-peer-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    f->dir = tmpl;
    f->router.Handle("/", [](const norv::http::Request&) {
      std::lock_guard<std::mutex> lock(answer_mu);
      return answer;
    });
    f->server = std::make_unique<norv::http::Server>(f->router);
    if (!f->server->Listen("127.0.0.1:0").ok()) std::abort();
    std::thread([s = f->server.get()] { (void)s->Run(); }).detach();
    f->base = "http://127.0.0.1:" + std::to_string(f->server->port());
    auto ch = norv::chain::NewChain(norv::chain::BuiltinConfig(f->dir));
    if (!ch.ok()) std::abort();
    f->chain = std::move(*ch);
    f->node = std::make_unique<norv::norvd::Node>(f->dir, "");
    f->ctx.reset(new norv::norvd::SyncContext{*f->chain, *f->node, "127.0.0.1:1"});
    f->session = std::make_unique<norv::http::Client::Session>(f->node->client);
    std::atexit([] { std::filesystem::remove_all(F().dir); });
    return f;
  }();
  return *fixture;
}

void CheckBlock(const norv::Result<norv::core::Block>& b) {
  if (!b.ok()) return;
  auto again = norv::core::DecodeBlock(norv::core::EncodeBlock(*b));
  if (!again.ok() || !(*again == *b)) __builtin_trap();
}

}  // namespace

// Input: one byte choosing the query, one byte choosing the status (mostly 200), then the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Fixture& f = F();
  const uint8_t which = data[0] % 5;
  const int status = data[1] < 224 ? 200 : (data[1] % 2 ? 404 : 500);
  {
    std::lock_guard<std::mutex> lock(answer_mu);
    answer = norv::http::Response{
        status, {}, std::string(reinterpret_cast<const char*>(data + 2), size - 2)};
  }
  switch (which) {
    case 0:
      CheckBlock(norv::norvd::fetchHead(*f.ctx, f.base, f.session.get()));
      break;
    case 1:
      CheckBlock(norv::norvd::fetchBlock(*f.ctx, f.base, 7, f.session.get()));
      break;
    case 2: {
      auto peers = norv::norvd::fetchAddr(*f.ctx, f.base);
      if (peers.ok()) {
        for (const auto& p : *peers) (void)norv::norvd::normalizePeer(p);
      }
      break;
    }
    case 3: {
      auto txs = norv::norvd::fetchPeerMempool(*f.ctx, f.base, f.session.get());
      if (txs.ok()) {
        if (txs->size() > norv::norvd::kMaxPeerMempool) __builtin_trap();
        norv::norvd::SortForPool(*txs);
      }
      break;
    }
    case 4:
      (void)norv::norvd::checkPeerNetwork(*f.ctx, f.base);
      break;
  }
  return 0;
}
