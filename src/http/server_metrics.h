// What one server has served, by route and status class, and its byte counts, for the metrics
// text. Internal to the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/metrics.h"
#include "http/router.h"

namespace norv::http {

// Lock-free counters; any thread.
class ServerMetrics {
 public:
  // REQUIRES: every route of `router` is registered; the router outlives this.
  explicit ServerMetrics(const Router& router);

  ServerMetrics(const ServerMetrics&) = delete;
  ServerMetrics& operator=(const ServerMetrics&) = delete;

  // An answer written (or abandoned mid-write): its route (nullptr: none), status, time since the
  // request's header began and bytes sent.
  void CountAnswer(const Route* route, int status, std::chrono::steady_clock::duration took,
                   size_t sent);
  void CountReceived(size_t n) { received_bytes_.Add(n); }

  // The server's families (see Server::WriteMetrics), with the open connections and held bytes
  // given.
  void Write(metrics::TextWriter& w, size_t connections, size_t held_bytes) const;

 private:
  // What has been served, per route (by index; the last entry for requests no route took).
  struct RouteStats {
    metrics::Counter by_class[5];  // 1xx .. 5xx
    metrics::Histogram duration;
  };

  const Router& router_;
  const size_t route_count_;
  std::unique_ptr<RouteStats[]> route_stats_;
  metrics::Counter received_bytes_;
  metrics::Counter sent_bytes_;
};

}  // namespace norv::http
