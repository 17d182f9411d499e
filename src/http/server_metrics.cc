// The server's counters and their families in the metrics text.
#include "http/server_metrics.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace norv::http {

// One entry more than the router has routes: the entry at route_count_ collects answers no route
// took. With two routes there are three entries, 0 and 1 by route index and 2 for the rest.
ServerMetrics::ServerMetrics(const Router& router)
    : router_(router),
      route_count_(router.Routes().size()),
      route_stats_(std::make_unique<RouteStats[]>(route_count_ + 1)) {}

void ServerMetrics::CountAnswer(const Route* route, int status,
                                std::chrono::steady_clock::duration took, size_t sent) {
  // (A route registered after the server was made, against the router's rule, counts as none.)
  size_t i = route != nullptr && route->index < route_count_ ? route->index : route_count_;
  RouteStats& st = route_stats_[i];
  // The division picks the class, so 204 gives 2 and 503 gives 5. The clamp keeps the index inside
  // by_class for odd codes: 0 counts as 1xx and 700 as 5xx.
  int status_class = std::clamp(status / 100, 1, 5);
  st.by_class[status_class - 1].Add();
  st.duration.Observe(std::chrono::duration<double>(took).count());
  sent_bytes_.Add(sent);
}

void ServerMetrics::Write(metrics::TextWriter& w, size_t connections, size_t held_bytes) const {
  static constexpr std::string_view kClasses[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};
  const auto routes = router_.Routes();
  // While the router is unchanged, route_count_ equals routes.size(), so the extra entry lies just
  // past the routes and is named "none".
  auto route_name = [&routes](size_t i) {
    return i < routes.size() ? std::string_view(routes[i]->pattern) : std::string_view("none");
  };
  w.Family("norv_http_requests_total", "counter",
           "HTTP requests answered, by route and status class.");
  // The bound is inclusive so that the entry for unrouted requests is written too.
  for (size_t i = 0; i <= route_count_; ++i) {
    for (size_t c = 0; c < 5; ++c) {
      // Read once into n, so the test for zero and the sample agree even while other threads go on
      // counting.
      uint64_t n = route_stats_[i].by_class[c].Value();
      if (n != 0)
        w.Sample("norv_http_requests_total", {{"route", route_name(i)}, {"code", kClasses[c]}}, n);
    }
  }
  w.Family("norv_http_request_duration_seconds", "histogram",
           "Time from a request's header to its answer's last byte, by route.");
  for (size_t i = 0; i <= route_count_; ++i) {
    // One reading serves both the test and the samples, for the same reason as the counters above.
    auto h = route_stats_[i].duration.Read();
    if (h.count != 0)
      w.Samples("norv_http_request_duration_seconds", {{"route", route_name(i)}}, h);
  }
  w.Family("norv_http_received_bytes_total", "counter", "Bytes of requests read, headers included.")
      .Sample("norv_http_received_bytes_total", {}, received_bytes_.Value());
  w.Family("norv_http_sent_bytes_total", "counter", "Bytes of answers written, headers included.")
      .Sample("norv_http_sent_bytes_total", {}, sent_bytes_.Value());
  w.Family("norv_http_connections", "gauge", "Connections open now.")
      .Sample("norv_http_connections", {}, uint64_t{connections});
  w.Family("norv_http_held_bytes", "gauge",
           "Bytes held now for request bodies and answers, against the server's budget.")
      .Sample("norv_http_held_bytes", {}, uint64_t{held_bytes});
}

}  // namespace norv::http
