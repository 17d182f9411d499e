// HTTP fixtures for tests: a server running on a loopback port, and a raw socket to speak HTTP
// byte by byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "base/strings.h"
#include "http/router.h"
#include "http/server.h"

namespace norv::testing {

// A Server on 127.0.0.1 with a free port, serving on its own thread for the helper's lifetime.
class TestServer {
 public:
  explicit TestServer(const http::Router& router, http::ServerOptions options = {},
                      std::string_view address = "127.0.0.1:0")
      : server_(router, options) {
    listen_status_ = server_.Listen(address);
    if (listen_status_.ok()) thread_ = std::thread([this] { (void)server_.Run(); });
  }
  ~TestServer() {
    server_.Stop();
    if (thread_.joinable()) thread_.join();
  }

  const Status& listen_status() const { return listen_status_; }
  const http::Server& server() const { return server_; }
  uint16_t port() const { return server_.port(); }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
  }

 private:
  http::Server server_;
  Status listen_status_;
  std::thread thread_;
};

// One answer as read off the wire.
struct RawResponse {
  std::string status_line;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool Has(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

// A blocking TCP connection with a 10-second receive time-out so that a broken server fails a
// test instead of hanging it.
class RawConn {
 public:
  explicit RawConn(uint16_t port, bool ipv6 = false) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc;
    if (ipv6) {
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_port = htons(port);
      addr.sin6_addr = in6addr_loopback;
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool ok() const { return fd_ >= 0; }

  uint16_t local_port() const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads one answer: the header, then Content-Length bytes of body (none when `head`). Returns
  // false if the connection ends or stalls first. `raw` receives the exact bytes.
  bool Read(RawResponse& out, bool head = false, std::string* raw = nullptr) {
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return false;
    }
    std::string header = pending_.substr(0, end + 2);
    pending_.erase(0, end + 4);
    out = RawResponse{};
    size_t line_end = header.find("\r\n");
    out.status_line = header.substr(0, line_end);
    size_t pos = line_end + 2;
    while (pos < header.size()) {
      size_t next = header.find("\r\n", pos);
      std::string line = header.substr(pos, next - pos);
      pos = next + 2;
      size_t colon = line.find(':');
      std::string name = AsciiLower(line.substr(0, colon));
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      out.headers.emplace(name, line.substr(v));
    }
    size_t length = 0;
    if (!head && out.Has("content-length")) length = std::stoul(out.Header("content-length"));
    while (pending_.size() < length) {
      if (!Fill()) return false;
    }
    out.body = pending_.substr(0, length);
    pending_.erase(0, length);
    if (raw != nullptr) *raw = header + "\r\n" + out.body;
    return true;
  }

  // True when the server closes the connection (end of stream or reset) before the receive
  // time-out; any bytes that arrive first are discarded.
  bool WaitClosed() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

  // Waits for some bytes of an answer; they stay pending for Read. False if none arrive.
  bool ReadSome() { return Fill(); }

  // Bytes received but not yet consumed by Read.
  const std::string& pending() const { return pending_; }

 private:
  bool Fill() {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string pending_;
};

}  // namespace norv::testing
