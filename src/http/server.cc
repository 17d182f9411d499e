// The listener: binds the address, accepts connections and hands each to a session (session.cc)
// on one of the I/O threads, which it runs; and the Server that wraps it.
//
// Each I/O thread runs an io_context of its own, and every connection belongs to one of them
// (handed out in turn as connections are accepted), so a connection's steps never need a strand
// and the threads share no queue. A session reads (idle wait, header, body), then posts the
// handler to a worker pool, and the answer is posted back to the connection's context and written.
// Only a route marked on_io_thread (a handler that never waits) runs on the I/O thread itself,
// between the read and the write. A connection that waits for its next request holds no thread at
// all, only a pending read.
#include "http/server.h"

// Asio's memory fences are invisible to ThreadSanitizer; g++ warns at every one it inlines here.
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/error.hpp>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/strings.h"
#include "base/thread_annotations.h"
#include "http/address.h"
#include "http/budget.h"
#include "http/server_metrics.h"
#include "http/session.h"

namespace norv::http {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

// An error text of the system's with its first letter in lower case, as errors here are written.
std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = AsciiLower(text[0]);
  return text;
}

}  // namespace

class Server::Impl {
 public:
  Impl(const Router& router, ServerOptions options)
      : router_(router),
        options_(options),
        budget_(options.max_connections, options.max_held_bytes),
        metrics_(router),
        // The pools are made below, after the contexts; the sessions only use them once Run
        // has started.
        shared_{router_, options_, budget_, metrics_, workers_, slow_},
        contexts_(MakeContexts(std::max<size_t>(1, options.io_threads))),
        workers_(std::max<size_t>(1, options.worker_threads)),
        slow_(std::max<size_t>(1, options.slow_threads)),
        acceptor_(*contexts_.front()),
        accept_retry_(*contexts_.front()) {}

  ~Impl() EXCLUDES(run_mu_) {
    Stop();
    {
      MutexLock lock(run_mu_);
      run_cv_.wait(run_mu_, [this]() NO_THREAD_SAFETY_ANALYSIS { return !running_; });
    }
    // Running handlers finish; queued ones are dropped. Answers they post back to the stopped
    // io_contexts are destroyed with them, and with them the last references to the sessions.
    workers_.stop();
    slow_.stop();
    workers_.join();
    slow_.join();
  }

  Status Listen(std::string_view address);
  uint16_t port() const { return port_.load(); }
  Status Run() EXCLUDES(run_mu_);
  void Stop() {
    for (auto& ioc : contexts_) ioc->stop();
  }

  void WriteMetrics(metrics::TextWriter& w) const {
    metrics_.Write(w, budget_.connections(), budget_.held_bytes());
  }

 private:
  // One io_context per I/O thread, each run by that thread alone.
  static std::vector<std::unique_ptr<net::io_context>> MakeContexts(size_t n) {
    std::vector<std::unique_ptr<net::io_context>> out;
    for (size_t i = 0; i < n; ++i) out.push_back(std::make_unique<net::io_context>(1));
    return out;
  }

  void Accept();

  const Router& router_;
  const ServerOptions options_;
  // Before contexts_: sessions still queued in them when they are destroyed give their counts
  // back.
  ServerBudget budget_;
  ServerMetrics metrics_;
  ServerShared shared_;
  // The first also runs the acceptor.
  std::vector<std::unique_ptr<net::io_context>> contexts_;
  size_t next_context_ = 0;  // the context of the next connection; used by the acceptor only
  // After contexts_, so destroyed before them: the handlers they drop hold sessions whose sockets
  // belong to the contexts.
  net::thread_pool workers_;
  net::thread_pool slow_;
  tcp::acceptor acceptor_;
  net::steady_timer accept_retry_;
  std::chrono::milliseconds accept_backoff_{0};
  std::atomic<uint16_t> port_{0};

  // Whether Run is serving; the destructor waits on run_cv_ until it is not.
  Mutex run_mu_;
  std::condition_variable_any run_cv_;
  bool running_ GUARDED_BY(run_mu_) = false;
};

Status Server::Impl::Listen(std::string_view address) {
  auto fail = [&](std::string_view op, const std::string& detail) {
    std::string text = op.empty() ? fmt::format("listen tcp {}: {}", address, detail)
                                  : fmt::format("listen tcp {}: {}: {}", address, op, detail);
    return Error(text);
  };
  if (acceptor_.is_open()) return fail("", "already listening");
  auto hp = SplitHostPort(address);
  if (!hp.ok()) return fail("", hp.error().message());
  auto port = ParsePort(hp->port);
  if (!port.ok()) return fail("", port.error().message());

  std::vector<tcp::endpoint> candidates;
  beast::error_code ec;
  if (hp->host.empty()) {
    // Every interface: IPv6 accepting IPv4 too where the system has IPv6, else IPv4 only.
    candidates = {tcp::endpoint(net::ip::address_v6::any(), *port),
                  tcp::endpoint(net::ip::address_v4::any(), *port)};
  } else if (auto literal = net::ip::make_address(hp->host, ec); !ec) {
    candidates = {tcp::endpoint(literal, *port)};
  } else {
    tcp::resolver resolver(*contexts_.front());
    auto results = resolver.resolve(hp->host, hp->port, tcp::resolver::passive, ec);
    if (ec) return fail("", LowerFirst(ec.message()));
    for (const auto& entry : results) {
      if (entry.endpoint().address().is_v4()) candidates.push_back(entry.endpoint());
    }
    for (const auto& entry : results) {
      if (entry.endpoint().address().is_v6()) candidates.push_back(entry.endpoint());
    }
    if (candidates.empty()) return fail("", "no suitable address found");
  }

  std::string last_op = "socket";
  for (const auto& ep : candidates) {
    acceptor_.open(ep.protocol(), ec);
    if (ec) {
      last_op = "socket";
      continue;
    }
    if (ep.address().is_v6() && ep.address().is_unspecified()) {
      acceptor_.set_option(net::ip::v6_only(false), ec);
    }
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor_.bind(ep, ec);
    if (ec) {
      last_op = "bind";
      beast::error_code ignored;
      acceptor_.close(ignored);
      continue;
    }
    acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      last_op = "listen";
      beast::error_code ignored;
      acceptor_.close(ignored);
      continue;
    }
    port_ = acceptor_.local_endpoint().port();
    return Ok();
  }
  return fail(last_op, LowerFirst(ec.message()));
}

void Server::Impl::Accept() {
  net::io_context& ioc = *contexts_[next_context_];
  acceptor_.async_accept(ioc.get_executor(), [this](beast::error_code ec, Socket socket) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: back off and try again, as the condition may pass.
      accept_backoff_ = accept_backoff_.count() == 0
                            ? std::chrono::milliseconds(5)
                            : std::min(accept_backoff_ * 2, std::chrono::milliseconds(1000));
      log::Logf("http: Accept error: {}; retrying in {}ms", ec.message(), accept_backoff_.count());
      accept_retry_.expires_after(accept_backoff_);
      accept_retry_.async_wait([this](beast::error_code wec) {
        if (!wec) Accept();
      });
      return;
    }
    accept_backoff_ = std::chrono::milliseconds(0);
    next_context_ = (next_context_ + 1) % contexts_.size();
    if (!budget_.AddConnection()) {
      // Over the cap: closed at once, so that open connections never use up the descriptors
      // the rest of the process needs.
      beast::error_code ignored;
      socket.close(ignored);
      return Accept();
    }
    StartSession(std::move(socket), shared_);
    Accept();
  });
}

Status Server::Impl::Run() {
  {
    MutexLock lock(run_mu_);
    if (running_) return Error("http: server already running");
    if (!acceptor_.is_open()) return Error("http: server not listening");
    running_ = true;
  }
  std::vector<net::executor_work_guard<IoExecutor>> guards;
  for (auto& ioc : contexts_) guards.push_back(net::make_work_guard(*ioc));
  net::post(*contexts_.front(), [this] { Accept(); });
  auto run = [](net::io_context& ioc) {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        log::Logf("http: server error: {}", e.what());
      }
    }
  };
  std::vector<std::thread> extra;
  for (size_t i = 1; i < contexts_.size(); ++i) extra.emplace_back(run, std::ref(*contexts_[i]));
  run(*contexts_.front());
  for (auto& t : extra) t.join();
  beast::error_code ignored;
  acceptor_.close(ignored);
  {
    MutexLock lock(run_mu_);
    running_ = false;
  }
  run_cv_.notify_all();
  return Ok();
}

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, options)) {}

Server::~Server() = default;

Status Server::Listen(std::string_view address) { return impl_->Listen(address); }

uint16_t Server::port() const { return impl_->port(); }

Status Server::Run() { return impl_->Run(); }

void Server::Stop() { impl_->Stop(); }

void Server::WriteMetrics(metrics::TextWriter& w) const { impl_->WriteMetrics(w); }

}  // namespace norv::http
