// A connection's life: idle wait, header, body, the handler on a worker pool (or on the I/O
// thread for a route marked on_io_thread), the answer written, then the next request or the close.
#include "http/session.h"

// Asio's memory fences are invisible to ThreadSanitizer; g++ warns at every one it inlines here.
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/strings.h"
#include "http/answer.h"
#include "http/message.h"
#include "http/request_parser.h"

namespace norv::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
// A connection's stream, bound to the executor of its thread's io_context.
using Stream = beast::basic_stream<tcp, IoExecutor, beast::unlimited_rate_policy>;
using SteadyClock = std::chrono::steady_clock;
using Deadline = std::optional<SteadyClock::time_point>;

constexpr std::chrono::milliseconds kLingerTime{500};
constexpr std::string_view kBodyTooLarge = "http: request body too large";
// The most a read of a large body takes at a time (the buffer is given back after the request).
constexpr size_t kBodyReadBytes = 64 * 1024;

// "ip:port", an IPv6 address in brackets, an IPv4-mapped address as plain IPv4.
std::string EndpointText(const tcp::endpoint& ep) {
  net::ip::address addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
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

// One connection. Every member function runs on the thread of the connection's io_context (the
// executor of stream_), except Start, which hops onto it.
//
// The bytes a connection holds, counted against the server's budget (held_): the request body
// received so far (while it arrives and while its handler runs) and what the handler reserves for
// its answer (Request::ReserveAnswer), then the answer until it is written. The handler's
// reservation is taken on the worker thread while the handler runs; the connection does nothing
// else meanwhile, and the answer is posted back to its thread afterwards.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // REQUIRES: the connection was counted with shared.budget.AddConnection().
  Session(Socket socket, ServerShared& shared)
      : shared_(shared), stream_(std::move(socket)), held_(shared.budget) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = EndpointText(ep);
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  ~Session() {
    held_.ReleaseAll();
    shared_.budget.RemoveConnection();
  }

  void Start() {
    net::dispatch(stream_.get_executor(),
                  beast::bind_front_handler(&Session::BeginRequest, shared_from_this()));
  }

 private:
  const ServerOptions& opts() const { return shared_.options; }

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
    shared_.metrics.CountReceived(n);
    if (ec) return OnReadError(ec);
    const auto& msg = parser_->get();
    head_ = msg.method() == bhttp::verb::head;
    if (!SplitTarget(msg.target(), path_, raw_query_)) {
      return ReplyAndClose(ErrorResponse(400, "400 Bad Request"));
    }
    route_ = shared_.router.Find(path_);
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
                                if (!wec) self->StartBody();
                              });
    }
    StartBody();
  }

  // The deadline holds for every read of the body: set once, not at each piece.
  void StartBody() {
    SetDeadline(read_deadline_);
    ReadBody();
  }

  // Reads the body piece by piece, so that what has arrived is counted as it arrives. A large
  // body is read up to 64 KiB at a time rather than in the first read's 4 KiB.
  void ReadBody() {
    if (auto left = parser_->content_length_remaining(); left && *left > buffer_.capacity()) {
      buffer_.reserve(std::min<size_t>(*left, kBodyReadBytes));
    }
    bhttp::async_read_some(stream_, buffer_, *parser_,
                           beast::bind_front_handler(&Session::OnBodyPart, shared_from_this()));
  }

  void OnBodyPart(beast::error_code ec, size_t n) {
    shared_.metrics.CountReceived(n);
    if (ec == bhttp::error::body_limit) return ReplyAndClose(ErrorResponse(400, kBodyTooLarge));
    if (ec) return OnReadError(ec);
    if (!held_.HoldUpTo(parser_->get().body().size())) return ReplyAndClose(ServerBusy());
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
    req.reserve_answer = [this](size_t bytes) { return held_.Reserve(bytes); };

    if (route_->options.on_io_thread) return Write(RunHandler(*route_, req));
    net::post(route_->options.slow ? shared_.slow : shared_.workers,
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
      return route.Answer(req);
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

  void Write(Response res) {
    // The request body is gone with the handler's run; from here the answer is what is held, paid
    // first from what the connection holds already (the body's bytes, the handler's reservation),
    // so that an answer built within its reservation is never refused.
    if (res.status < 100 || res.status > 999) res.status = 500;
    size_t answer = head_ || !BodyAllowed(res.status) ? 0 : AnswerBytes(res);
    if (!held_.HoldExactly(answer, answer <= kAlwaysAllowedAnswer)) {
      res = ServerBusy();
      held_.HoldExactly(AnswerBytes(res), true);
    }
    answer_status_ = res.status;
    events_ = head_ ? nullptr : res.stream;
    // A HEAD answer has no body: a stream the handler opened for it ends here, so that nothing
    // waits on it.
    if (head_ && res.stream) res.stream->Abandon();
    out_ = EncodeAnswer(std::move(res), AnswerMode{head_, keep_alive_, http10_}, HttpDate());

    SetDeadline(After(SteadyClock::now(), opts().write_timeout));
    std::string_view out_body = out_.Body();
    std::array<net::const_buffer, 2> buffers = {net::buffer(out_.head),
                                                net::buffer(out_body.data(), out_body.size())};
    net::async_write(stream_, buffers,
                     beast::bind_front_handler(&Session::OnWrite, shared_from_this()));
  }

  void OnWrite(beast::error_code ec, size_t sent) {
    if (events_) {
      streamed_ += sent;
      if (ec) return EndEvents();
      out_ = WireAnswer();
      held_.ReleaseAll();
      return StartEvents();
    }
    shared_.metrics.CountAnswer(route_, answer_status_, SteadyClock::now() - request_start_, sent);
    if (ec) return;
    const bool close = out_.close;
    out_ = WireAnswer();
    held_.ReleaseAll();
    parser_.reset();
    if (buffer_.capacity() > 4096 && buffer_.size() == 0) buffer_.shrink_to_fit();
    if (close) return Linger();
    if (buffer_.size() > 0) return BeginRequest();  // a pipelined request is already here
    WaitIdle();
  }

  // An event stream, once its header is out: its text is written as it comes, each write under the
  // write time-out, until the stream ends or the client goes away.
  void StartEvents() {
    SetDeadline(std::nullopt);
    WatchClient();
    PumpEvents();
  }

  // The client of an event stream sends nothing more; a read that ends says it went away.
  void WatchClient() {
    stream_.socket().async_read_some(net::buffer(watch_),
                                     [self = shared_from_this()](beast::error_code ec, size_t) {
                                       if (self->events_ == nullptr) return;
                                       if (ec) return self->EndEvents();
                                       self->WatchClient();
                                     });
  }

  void PumpEvents() {
    if (events_ == nullptr) return;  // ended meanwhile
    EventStream::Taken taken = events_->Take();
    if (!taken.text.empty()) {
      event_text_ = std::move(taken.text);
      events_done_ = taken.done;
      SetDeadline(After(SteadyClock::now(), opts().write_timeout));
      return net::async_write(stream_, net::buffer(event_text_),
                              [self = shared_from_this()](beast::error_code ec, size_t n) {
                                self->streamed_ += n;
                                self->SetDeadline(std::nullopt);
                                if (ec) return self->EndEvents();
                                if (self->events_done_) return self->EndEvents();
                                self->PumpEvents();
                              });
    }
    if (taken.done) return EndEvents();
    events_->OnReady([self = shared_from_this()] {
      net::post(self->stream_.get_executor(), [self] { self->PumpEvents(); });
    });
  }

  void EndEvents() {
    if (events_ == nullptr) return;
    events_->Abandon();
    std::shared_ptr<EventStream> ended = std::move(events_);
    shared_.metrics.CountAnswer(route_, answer_status_, SteadyClock::now() - request_start_,
                                streamed_);
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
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

  ServerShared& shared_;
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
  std::string interim_;
  WireAnswer out_;                       // the answer being written
  std::shared_ptr<EventStream> events_;  // the event stream being written, if any
  std::string event_text_;               // its text being written
  bool events_done_ = false;             // that text is its last
  size_t streamed_ = 0;                  // bytes of the stream's answer written
  std::array<char, 256> watch_{};        // what a stream's client sends, read and dropped
  HeldBytes held_;                       // bytes counted against the server's budget
};

}  // namespace

void StartSession(Socket socket, ServerShared& shared) {
  std::make_shared<Session>(std::move(socket), shared)->Start();
}

}  // namespace norv::http
