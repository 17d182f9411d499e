// The HTTP/1.1 server: accepts connections, reads requests under time-outs and body limits, runs
// the routed handler on a worker pool and writes the answer back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/metrics.h"
#include "base/result.h"
#include "http/router.h"

namespace norv::http {

struct ServerOptions {
  // From the first byte of a request until its header is complete. On the first request of a
  // connection the clock starts when the connection is accepted. Zero: the read time-out applies.
  std::chrono::milliseconds read_header_timeout{5000};
  // From the first byte of a request until its body is complete. Zero: none.
  std::chrono::milliseconds read_timeout{15000};
  // From the start of writing an answer until it is written. Zero: none.
  std::chrono::milliseconds write_timeout{30000};
  // How long a keep-alive connection may wait for the first byte of its next request. Zero: the
  // read time-out applies.
  std::chrono::milliseconds idle_timeout{60000};
  // Threads that accept, read and write (never run handlers).
  size_t io_threads = 2;
  // Threads that run ordinary handlers.
  size_t worker_threads = 16;
  // Threads that run the handlers of routes marked slow.
  size_t slow_threads = 4;
  // Largest request header accepted; a larger one, or one field longer than 64 KiB, is answered
  // 431.
  size_t max_header_bytes = size_t{1} << 20;
  // Connections open at once; one accepted beyond it is closed at once, unanswered. Zero: no cap.
  size_t max_connections = 0;
  // Bytes held at once over all connections for request bodies still arriving or waiting for
  // their handler, for answers their handlers reserved before building them
  // (Request::ReserveAnswer), and for answers not yet taken by the client (an answer counts its
  // body's allocation, and is paid first from what its connection holds already). A body,
  // reservation or answer that would pass it is refused with 503 "server busy" and the connection
  // closes. Answers and reservations of 64 KiB or less are never refused (but are counted). Zero:
  // no bound.
  size_t max_held_bytes = 0;
};

// Serves one listening address with one router. Every time-out closes the connection without an
// answer. Answers carry Content-Length and Date, and the connection is kept alive as the request
// asks (HTTP/1.0 and 1.1). A handler's own time is not limited by the server.
//
// Thread safety: Listen, then Run (which blocks) on one thread; Stop and port may be called from
// any thread. The router must not change, and must outlive the server. The destructor stops the
// server, waits for Run to return and for running handlers to finish; it must not be called from
// a handler.
class Server {
 public:
  explicit Server(const Router& router, ServerOptions options = {});
  ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on `address`, "host:port": the host may be empty (every interface), an
  // IPv4 or bracketed IPv6 literal, or a name such as "localhost"; port 0 picks a free port.
  // Errors read like "listen tcp 127.0.0.1:8080: bind: address already in use".
  Status Listen(std::string_view address);

  // The bound port once Listen has succeeded, else 0.
  uint16_t port() const;

  // Serves until Stop is called; returns Ok then. Fails when Listen has not succeeded.
  Status Run();

  // Makes Run return. Idempotent; open connections are closed when the server is destroyed.
  void Stop();

  // What it has served, in the metrics text: norv_http_requests_total{route,code} (code: the
  // status class, "2xx"; route: the route's pattern, "none" when no route matched or the request
  // could not be read), norv_http_request_duration_seconds{route} (from the request's first byte to
  // its answer's last byte), norv_http_received_bytes_total and norv_http_sent_bytes_total
  // (requests and answers, headers included), norv_http_connections and norv_http_held_bytes. Any
  // thread.
  void WriteMetrics(metrics::TextWriter& w) const;

 private:
  class Impl;  // the Beast machinery, kept out of this header
  std::unique_ptr<Impl> impl_;
};

}  // namespace norv::http
