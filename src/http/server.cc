// The Beast/Asio server: a listener, one session per connection, handlers on worker pools.
//
// Each I/O thread runs an io_context of its own, and every connection belongs to one of them
// (handed out in turn as connections are accepted), so a connection's steps never need a strand
// and the threads share no queue. A Session reads (idle wait, header, body), then posts the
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
#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/strings.h"
#include "base/thread_annotations.h"
#include "http/address.h"

namespace norv::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using IoExecutor = net::io_context::executor_type;
// A connection's socket and stream, bound to the executor of its thread's io_context.
using Socket = tcp::socket::rebind_executor<IoExecutor>::other;
using Stream = beast::basic_stream<tcp, IoExecutor, beast::unlimited_rate_policy>;
using SteadyClock = std::chrono::steady_clock;
using Deadline = std::optional<SteadyClock::time_point>;

namespace {

constexpr std::chrono::milliseconds kLingerTime{500};
constexpr std::string_view kBodyTooLarge = "http: request body too large";

// "Mon, 02 Jan 2006 15:04:05 GMT", independent of the locale.
std::string FormatHttpDate(std::chrono::system_clock::time_point now) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                     kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The Date header's text for now, formatted once per second and thread.
const std::string& HttpDate() {
  thread_local std::time_t second = -1;
  thread_local std::string text;
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  if (t != second) {
    text = FormatHttpDate(now);
    second = t;
  }
  return text;
}

bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Header values from handlers may carry text from outside; a line break must never split them
// into a second field.
std::string SafeHeaderValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

bool BodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

// "ip:port", an IPv6 address in brackets, an IPv4-mapped address as plain IPv4.
std::string EndpointText(const tcp::endpoint& ep) {
  net::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

Deadline After(SteadyClock::time_point start, std::chrono::milliseconds d) {
  if (d.count() <= 0) return std::nullopt;
  return start + d;
}

Deadline Earlier(Deadline a, Deadline b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Splits the request target into its decoded path and raw query. Accepts origin form
// ("/p?q") and absolute form ("http://host/p?q").
bool SplitTarget(std::string_view target, std::string& path, std::string& raw_query) {
  if (size_t hash = target.find('#'); hash != std::string_view::npos)
    target = target.substr(0, hash);
  std::string_view raw_path = target;
  if (size_t q = target.find('?'); q != std::string_view::npos) {
    raw_path = target.substr(0, q);
    raw_query = std::string(target.substr(q + 1));
  }
  if (raw_path.empty() || raw_path.front() != '/') {
    size_t scheme = raw_path.find("://");
    if (scheme == std::string_view::npos) return false;
    size_t slash = raw_path.find('/', scheme + 3);
    raw_path = slash == std::string_view::npos ? std::string_view("/") : raw_path.substr(slash);
  }
  auto decoded = PathUnescape(raw_path);
  if (!decoded.ok()) return false;
  path = std::move(*decoded);
  return true;
}

// Beast stores each header field with 16-bit offsets and throws on a longer one, out of the I/O
// thread. This parser refuses such a field as an oversized header instead.
class RequestParser : public bhttp::request_parser<bhttp::string_body> {
 private:
  static constexpr size_t kMaxFieldPart = 0xFFFF - 2;

  void on_field_impl(bhttp::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override {
    if (name_string.size() > kMaxFieldPart || value.size() > kMaxFieldPart) {
      ec = bhttp::error::header_limit;
      return;
    }
    get().insert(name, name_string, value);
  }
};

constexpr size_t kAlwaysAllowedAnswer = 64 << 10;

// The bytes an answer holds until it is written: its body's allocation, which may be larger than
// the body. A body shared between answers counts its size.
size_t AnswerBytes(const Response& res) {
  return res.shared_body ? res.shared_body->size() : res.body.capacity();
}

}  // namespace

class Server::Impl {
 public:
  Impl(const Router& router, ServerOptions options)
      : router_(router),
        options_(options),
        contexts_(MakeContexts(std::max<size_t>(1, options.io_threads))),
        workers_(std::max<size_t>(1, options.worker_threads)),
        slow_(std::max<size_t>(1, options.slow_threads)),
        acceptor_(*contexts_.front()),
        accept_retry_(*contexts_.front()) {}

  ~Impl() {
    Stop();
    {
      std::unique_lock lock(run_mu_);
      run_cv_.wait(lock, [this] { return !running_; });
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
  Status Run();
  void Stop() {
    for (auto& ioc : contexts_) ioc->stop();
  }

  const Router& router() const { return router_; }
  const ServerOptions& options() const { return options_; }
  net::thread_pool& pool(bool slow) { return slow ? slow_ : workers_; }

  // Counts an open connection; false (and nothing counted) when the cap is reached.
  bool AddConnection() {
    size_t n = connections_.load();
    do {
      if (options_.max_connections != 0 && n >= options_.max_connections) return false;
    } while (!connections_.compare_exchange_weak(n, n + 1));
    return true;
  }
  void RemoveConnection() { connections_.fetch_sub(1); }

  // Takes `n` more bytes from the held-bytes budget; false (and nothing taken) when they would
  // pass it, unless `force`.
  bool Hold(size_t n, bool force = false) {
    size_t held = held_bytes_.load();
    do {
      if (!force && options_.max_held_bytes != 0 &&
          (n > options_.max_held_bytes || held > options_.max_held_bytes - n)) {
        return false;
      }
    } while (!held_bytes_.compare_exchange_weak(held, held + n));
    return true;
  }
  void Release(size_t n) { held_bytes_.fetch_sub(n); }

  // An answer written (or abandoned mid-write): its route (nullptr: none), status, time since the
  // request's header began and bytes sent.
  void CountAnswer(const Route* route, int status, SteadyClock::duration took, size_t sent) {
    // (A route registered after the server was made, against the router's rule, counts as none.)
    size_t i = route != nullptr && route->index < route_count_ ? route->index : route_count_;
    RouteStats& st = route_stats_[i];
    int status_class = std::clamp(status / 100, 1, 5);
    st.by_class[status_class - 1].Add();
    st.duration.Observe(std::chrono::duration<double>(took).count());
    sent_bytes_.Add(sent);
  }
  void CountReceived(size_t n) { received_bytes_.Add(n); }

  void WriteMetrics(metrics::TextWriter& w) const;

 private:
  class Session;  // one connection; below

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
  std::atomic<size_t> connections_{0};
  std::atomic<size_t> held_bytes_{0};
  // The first also runs the acceptor.
  std::vector<std::unique_ptr<net::io_context>> contexts_;
  size_t next_context_ = 0;  // the context of the next connection; used by the acceptor only
  net::thread_pool workers_;
  net::thread_pool slow_;
  tcp::acceptor acceptor_;
  net::steady_timer accept_retry_;
  std::chrono::milliseconds accept_backoff_{0};
  std::atomic<uint16_t> port_{0};

  std::mutex run_mu_;
  std::condition_variable run_cv_;
  bool running_ = false;  // guarded by run_mu_

  // What has been served, per route (by index; the last entry for requests no route took).
  struct RouteStats {
    metrics::Counter by_class[5];  // 1xx .. 5xx
    metrics::Histogram duration;
  };
  const size_t route_count_ = router_.Routes().size();
  std::unique_ptr<RouteStats[]> route_stats_ = std::make_unique<RouteStats[]>(route_count_ + 1);
  metrics::Counter received_bytes_;
  metrics::Counter sent_bytes_;
};

void Server::Impl::WriteMetrics(metrics::TextWriter& w) const {
  static constexpr std::string_view kClasses[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};
  const auto routes = router_.Routes();
  auto route_name = [&routes](size_t i) {
    return i < routes.size() ? std::string_view(routes[i]->pattern) : std::string_view("none");
  };
  w.Family("norv_http_requests_total", "counter",
           "HTTP requests answered, by route and status class.");
  for (size_t i = 0; i <= route_count_; ++i) {
    for (size_t c = 0; c < 5; ++c) {
      uint64_t n = route_stats_[i].by_class[c].Value();
      if (n != 0)
        w.Sample("norv_http_requests_total", {{"route", route_name(i)}, {"code", kClasses[c]}}, n);
    }
  }
  w.Family("norv_http_request_duration_seconds", "histogram",
           "Time from a request's header to its answer's last byte, by route.");
  for (size_t i = 0; i <= route_count_; ++i) {
    auto h = route_stats_[i].duration.Read();
    if (h.count != 0)
      w.Samples("norv_http_request_duration_seconds", {{"route", route_name(i)}}, h);
  }
  w.Family("norv_http_received_bytes_total", "counter", "Bytes of requests read, headers included.")
      .Sample("norv_http_received_bytes_total", {}, received_bytes_.Value());
  w.Family("norv_http_sent_bytes_total", "counter", "Bytes of answers written, headers included.")
      .Sample("norv_http_sent_bytes_total", {}, sent_bytes_.Value());
  w.Family("norv_http_connections", "gauge", "Connections open now.")
      .Sample("norv_http_connections", {}, uint64_t{connections_.load()});
  w.Family("norv_http_held_bytes", "gauge",
           "Bytes held now for request bodies and answers, against the server's budget.")
      .Sample("norv_http_held_bytes", {}, uint64_t{held_bytes_.load()});
}

// One connection. Every member function runs on the thread of the connection's io_context (the
// executor of stream_), except Start, which hops onto it.
//
// The bytes a connection holds, counted against the server's budget: the request body received so
// far (while it arrives and while its handler runs) and what the handler reserves for its answer
// (Request::ReserveAnswer), then the answer until it is written. The handler's reservation is taken
// on the worker thread while the handler runs; the connection does nothing else meanwhile, and the
// answer is posted back to its thread afterwards.
class Server::Impl::Session : public std::enable_shared_from_this<Server::Impl::Session> {
 public:
  // REQUIRES: the connection was counted with server.AddConnection().
  Session(Socket socket, Server::Impl& server) : server_(server), stream_(std::move(socket)) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = EndpointText(ep);
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  ~Session() {
    ReleaseHeld();
    server_.RemoveConnection();
  }

  void Start() {
    net::dispatch(stream_.get_executor(),
                  beast::bind_front_handler(&Session::BeginRequest, shared_from_this()));
  }

 private:
  const ServerOptions& opts() const { return server_.options(); }

  void SetDeadline(Deadline d) {
    if (d) {
      stream_.expires_at(*d);
    } else {
      stream_.expires_never();
    }
  }

  // Waits, with the idle time-out, for the first byte of the next request on a kept-alive
  // connection.
  void WaitIdle() {
    auto idle = opts().idle_timeout.count() > 0 ? opts().idle_timeout : opts().read_timeout;
    SetDeadline(After(SteadyClock::now(), idle));
    stream_.async_read_some(buffer_.prepare(4096),
                            beast::bind_front_handler(&Session::OnIdle, shared_from_this()));
  }

  void OnIdle(beast::error_code ec, size_t n) {
    if (ec) return;  // time-out or peer gone: the connection closes with the session
    buffer_.commit(n);
    BeginRequest();
  }

  void BeginRequest() {
    request_start_ = SteadyClock::now();
    auto header_timeout =
        opts().read_header_timeout.count() > 0 ? opts().read_header_timeout : opts().read_timeout;
    read_deadline_ = After(request_start_, opts().read_timeout);
    route_ = nullptr;
    path_.clear();
    raw_query_.clear();
    head_ = false;
    keep_alive_ = false;
    parser_.emplace();
    parser_->header_limit(
        static_cast<std::uint32_t>(std::min<size_t>(opts().max_header_bytes, UINT32_MAX)));
    // The body limit depends on the route, known only once the header is read.
    parser_->body_limit(boost::none);
    SetDeadline(Earlier(After(request_start_, header_timeout), read_deadline_));
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
  }

  void OnHeader(beast::error_code ec, size_t n) {
    server_.CountReceived(n);
    if (ec) return OnReadError(ec);
    const auto& msg = parser_->get();
    head_ = msg.method() == bhttp::verb::head;
    if (!SplitTarget(msg.target(), path_, raw_query_)) {
      return ReplyAndClose(ErrorResponse(400, "400 Bad Request"));
    }
    route_ = server_.router().Find(path_);
    size_t limit = route_ != nullptr ? route_->options.body_limit : kDefaultBodyLimit;
    if (auto length = parser_->content_length(); length && *length > limit) {
      return ReplyAndClose(ErrorResponse(400, kBodyTooLarge));
    }
    parser_->body_limit(limit);  // for chunked bodies, checked as they arrive
    if (parser_->is_done()) return OnBodyPart({}, 0);
    if (msg.version() >= 11 && AsciiEqualFold(msg[bhttp::field::expect], "100-continue")) {
      interim_ = "HTTP/1.1 100 Continue\r\n\r\n";
      SetDeadline(After(SteadyClock::now(), opts().write_timeout));
      return net::async_write(stream_, net::buffer(interim_),
                              [self = shared_from_this()](beast::error_code wec, size_t) {
                                if (!wec) self->ReadBody();
                              });
    }
    ReadBody();
  }

  // Reads the body piece by piece, so that what has arrived is counted as it arrives.
  void ReadBody() {
    SetDeadline(read_deadline_);
    bhttp::async_read_some(stream_, buffer_, *parser_,
                           beast::bind_front_handler(&Session::OnBodyPart, shared_from_this()));
  }

  void OnBodyPart(beast::error_code ec, size_t n) {
    server_.CountReceived(n);
    if (ec == bhttp::error::body_limit) return ReplyAndClose(ErrorResponse(400, kBodyTooLarge));
    if (ec) return OnReadError(ec);
    if (!HoldUpTo(parser_->get().body().size())) return ReplyAndClose(ServerBusy());
    if (!parser_->is_done()) return ReadBody();
    OnBody();
  }

  void OnBody() {
    stream_.expires_never();  // the handler's time is not limited here

    auto& msg = parser_->get();
    keep_alive_ = msg.keep_alive();
    http10_ = msg.version() < 11;
    if (route_ == nullptr) return Write(NotFound());

    Request req;
    req.method = head_ ? std::string("GET") : std::string(msg.method_string());
    req.head = head_;
    req.target = std::string(msg.target());
    req.path = std::move(path_);
    req.raw_query = std::move(raw_query_);
    for (const auto& field : msg) {
      req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    req.body = std::move(msg.body());
    req.remote_addr = remote_;
    // Only while the handler runs, when this session is kept alive by the run itself.
    req.reserve_answer = [this](size_t bytes) { return ReserveAnswer(bytes); };

    if (route_->options.on_io_thread) return Write(RunHandler(*route_, req));
    net::post(server_.pool(route_->options.slow),
              [self = shared_from_this(), route = route_, req = std::move(req)]() mutable {
                Response res = RunHandler(*route, req);
                net::post(self->stream_.get_executor(),
                          [self, res = std::move(res)]() mutable { self->Write(std::move(res)); });
              });
  }

  // Runs on a worker thread, or on the I/O thread for a route marked on_io_thread. A handler that
  // throws gets a 500 answer and the connection closes.
  static Response RunHandler(const Route& route, const Request& req) {
    std::string what;
    try {
      return route.handler(req);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    log::Logf("http: panic serving {}: {}", req.remote_addr, what);
    Response res = ErrorResponse(500, "internal server error");
    res.SetHeader("Connection", "close");
    return res;
  }

  void OnReadError(beast::error_code ec) {
    if (ec == bhttp::error::header_limit) {
      return ReplyAndClose(ErrorResponse(431, "431 Request Header Fields Too Large"));
    }
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      return ReplyAndClose(ErrorResponse(400, "400 Bad Request"));
    }
    // Time-out, reset or the peer closed: nothing to answer; the socket closes with the session.
  }

  // Answers without reading further and closes the connection afterwards.
  void ReplyAndClose(Response res) {
    keep_alive_ = false;
    if (parser_ && parser_->is_header_done()) http10_ = parser_->get().version() < 11;
    Write(std::move(res));
  }

  // Raises this connection's held bytes to `total`; false when the server's budget has no room
  // (then nothing changes). `force` takes the bytes regardless.
  bool HoldUpTo(size_t total, bool force = false) {
    if (total <= held_) return true;
    if (!server_.Hold(total - held_, force)) return false;
    held_ = total;
    return true;
  }

  // Sets this connection's held bytes to `total`: gives back what it holds beyond it, or takes
  // the rest from the server's budget (false when there is no room, and nothing changes, unless
  // `force`).
  bool HoldExactly(size_t total, bool force = false) {
    if (total > held_) return HoldUpTo(total, force);
    server_.Release(held_ - total);
    held_ = total;
    return true;
  }

  void ReleaseHeld() { HoldExactly(0); }

  // Request::ReserveAnswer: the handler takes `bytes` more for the answer it is about to build.
  // A reservation no larger than an answer that is never refused is never refused either.
  bool ReserveAnswer(size_t bytes) {
    if (!server_.Hold(bytes, bytes <= kAlwaysAllowedAnswer)) return false;
    held_ += bytes;
    return true;
  }

  void Write(Response res) {
    // The request body is gone with the handler's run; from here the answer is what is held, paid
    // first from what the connection holds already (the body's bytes, the handler's reservation),
    // so that an answer built within its reservation is never refused.
    if (res.status < 100 || res.status > 999) res.status = 500;
    size_t answer = head_ || !BodyAllowed(res.status) ? 0 : AnswerBytes(res);
    if (!HoldExactly(answer, answer <= kAlwaysAllowedAnswer)) {
      res = ServerBusy();
      HoldExactly(AnswerBytes(res), true);
    }
    const int status = res.status;
    answer_status_ = status;
    bool close = !keep_alive_;

    auto reason = bhttp::int_to_status(static_cast<unsigned>(status));
    out_head_ = fmt::format("HTTP/1.1 {} {}\r\n", status,
                            reason == bhttp::status::unknown
                                ? std::string_view()
                                : std::string_view(bhttp::obsolete_reason(reason)));
    bool has_type = false;
    bool has_date = false;
    for (const auto& [name, value] : res.headers) {
      if (!ValidHeaderName(name)) continue;
      if (AsciiEqualFold(name, "Content-Length") || AsciiEqualFold(name, "Transfer-Encoding")) {
        continue;
      }
      if (AsciiEqualFold(name, "Connection")) {
        if (AsciiEqualFold(value, "close")) close = true;
        continue;
      }
      has_type = has_type || AsciiEqualFold(name, "Content-Type");
      has_date = has_date || AsciiEqualFold(name, "Date");
      fmt::format_to(std::back_inserter(out_head_), "{}: {}\r\n", name, SafeHeaderValue(value));
    }
    bool body_allowed = BodyAllowed(status);
    if (!body_allowed) {
      res.body = std::string();
      res.shared_body.reset();
    }
    std::string_view body = res.Body();
    if (!has_type && body_allowed && !body.empty()) {
      fmt::format_to(std::back_inserter(out_head_), "Content-Type: {}\r\n",
                     DetectContentType(body));
    }
    if (body_allowed) {
      fmt::format_to(std::back_inserter(out_head_), "Content-Length: {}\r\n", body.size());
    }
    if (!has_date) {
      out_head_ += "Date: ";
      out_head_ += HttpDate();
      out_head_ += "\r\n";
    }
    if (close) {
      out_head_ += "Connection: close\r\n";
    } else if (http10_) {
      out_head_ += "Connection: keep-alive\r\n";
    }
    out_head_ += "\r\n";
    if (head_) {
      out_body_.clear();
      out_shared_.reset();
    } else {
      out_body_ = std::move(res.body);
      out_shared_ = std::move(res.shared_body);
    }
    close_after_write_ = close;

    SetDeadline(After(SteadyClock::now(), opts().write_timeout));
    std::string_view out_body = out_shared_ ? std::string_view(*out_shared_) : out_body_;
    std::array<net::const_buffer, 2> buffers = {net::buffer(out_head_),
                                                net::buffer(out_body.data(), out_body.size())};
    net::async_write(stream_, buffers,
                     beast::bind_front_handler(&Session::OnWrite, shared_from_this()));
  }

  void OnWrite(beast::error_code ec, size_t sent) {
    server_.CountAnswer(route_, answer_status_, SteadyClock::now() - request_start_, sent);
    if (ec) return;
    out_head_.clear();
    out_body_ = std::string();
    out_shared_.reset();
    ReleaseHeld();
    parser_.reset();
    if (close_after_write_) return Linger();
    if (buffer_.size() > 0) return BeginRequest();  // a pipelined request is already here
    WaitIdle();
  }

  // Closes after an answer: stop sending, then read and discard for a moment so that bytes the
  // client is still sending (an unread body) do not make the kernel reset the connection
  // before the client has read the answer.
  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    SetDeadline(SteadyClock::now() + kLingerTime);
    Drain();
  }

  void Drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(16384),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (!ec) self->Drain();
                            });
  }

  Server::Impl& server_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::string remote_;
  std::optional<RequestParser> parser_;
  SteadyClock::time_point request_start_;
  int answer_status_ = 0;
  Deadline read_deadline_;
  const Route* route_ = nullptr;
  std::string path_;
  std::string raw_query_;
  bool head_ = false;
  bool keep_alive_ = false;
  bool http10_ = false;
  bool close_after_write_ = false;
  std::string interim_;
  std::string out_head_;
  std::string out_body_;
  std::shared_ptr<const std::string> out_shared_;  // the body when the answer shares it
  size_t held_ = 0;                                // bytes counted against the server's budget
};

namespace {

Result<uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return Error("invalid port");
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Error("invalid port");
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return Error("invalid port");
  return static_cast<uint16_t>(value);
}

}  // namespace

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
    if (!AddConnection()) {
      // Over the cap: closed at once, so that open connections never use up the descriptors
      // the rest of the process needs.
      beast::error_code ignored;
      socket.close(ignored);
      return Accept();
    }
    std::make_shared<Session>(std::move(socket), *this)->Start();
    Accept();
  });
}

Status Server::Impl::Run() {
  {
    std::lock_guard lock(run_mu_);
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
    std::lock_guard lock(run_mu_);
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
