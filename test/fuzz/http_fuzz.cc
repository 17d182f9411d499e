// libFuzzer target for the HTTP request path: the raw bytes of one connection go to a real
// server on a loopback port (Beast's parser, header and body limits, keep-alive, routing), and the
// same bytes go through the router and the target, query and path decoders directly. Every answer
// must be a well-formed HTTP/1.1 status line, or the connection closes without one. Build and run
// with test/fuzz/run.sh.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "http/message.h"
#include "http/router.h"
#include "http/server.h"

namespace {

using norv::http::Request;
using norv::http::Response;

// Routes shaped like the node's: exact and subtree patterns, a tiny and the default body limit,
// a slow route, handlers that read the query, headers and body.
norv::http::Router& TheRouter() {
  static norv::http::Router* router = [] {
    auto* r = new norv::http::Router;
    r->Handle("/status", [](const Request& q) {
      return norv::http::JsonResponse("{\"limit\":\"" + q.Query("limit") + "\"}");
    });
    r->Handle("/blocks", [](const Request& q) {
      std::string out;
      for (const auto& [k, v] : norv::http::DecodeQuery(q.raw_query)) out += k + "=" + v + ";";
      return norv::http::JsonResponse(std::move(out));
    });
    r->Handle("/small", [](const Request& q) { return norv::http::JsonResponse(200, q.body); },
              {.body_limit = 64});
    r->Handle("/submitTx", [](const Request& q) {
      if (q.method != "POST") return norv::http::MethodNotAllowed("POST");
      Response res{202, {}, q.body.substr(0, 100)};
      res.SetHeader("X-Echo", q.Header("content-type"));  // the server must keep headers clean
      return res;
    });
    r->Handle("/mine",
              [](const Request& q) { return norv::http::ErrorResponse(403, q.remote_addr); },
              {.slow = true});
    r->Handle("/explorer/", [](const Request& q) {
      return Response{200, {}, "<html>" + q.path};  // sniffed content type
    });
    return r;
  }();
  return *router;
}

uint16_t ThePort() {
  static uint16_t port = [] {
    norv::http::ServerOptions opts;
    opts.read_header_timeout = std::chrono::milliseconds(500);
    opts.read_timeout = std::chrono::milliseconds(1000);
    opts.write_timeout = std::chrono::milliseconds(1000);
    opts.idle_timeout = std::chrono::milliseconds(500);
    opts.worker_threads = 2;
    opts.slow_threads = 1;
    opts.max_header_bytes = 8192;
    auto* server = new norv::http::Server(TheRouter(), opts);
    if (!server->Listen("127.0.0.1:0").ok()) std::abort();
    std::thread([server] { (void)server->Run(); }).detach();
    return server->port();
  }();
  return port;
}

// Writes `data`, closes the sending side, and reads everything the server answers.
std::string Exchange(std::string_view data) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(ThePort());
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) std::abort();
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Closing with a reset leaves no TIME_WAIT behind: thousands of connections a second would
    // otherwise use up the loopback's ephemeral ports.
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) break;
    int err = errno;
    ::close(fd);
    if (attempt == 50) {
      std::fprintf(stderr, "connect to the server: %s\n", std::strerror(err));
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early (a refused header or body)
    data.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > (1u << 20)) break;
  }
  ::close(fd);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The decoders and the router on their own.
  (void)norv::http::QueryUnescape(text);
  (void)norv::http::PathUnescape(text);
  (void)norv::http::DecodeQuery(text);
  (void)norv::http::DetectContentType(text);
  Request req;
  req.method = "GET";
  req.path = std::string(text.substr(0, text.find('\n')));
  if (const auto* route = TheRouter().Find(req.path); route != nullptr) {
    // A matched pattern is the path itself or a subtree prefix of it.
    std::string_view p = route->pattern;
    if (!(req.path == p || (p.back() == '/' && req.path.starts_with(p)))) __builtin_trap();
  }

  // The same bytes as one connection to the server.
  std::string answer = Exchange(text);
  // Whatever the bytes, an answer begins with a status line.
  if (!answer.empty() && !answer.starts_with("HTTP/1.")) __builtin_trap();
  return 0;
}
