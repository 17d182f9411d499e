// The HTTP client (libcurl): GET and POST with a total time-out and a cap on the body read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/metrics.h"
#include "base/result.h"
#include "base/thread_annotations.h"

namespace norv::http {

// A transport failure that was a time-out (Error::Is(kTimeout)).
inline constexpr ErrorKind kTimeout{"http timeout"};

struct ClientResponse {
  long status = 0;
  // The reason phrase of the final status line as received ("Not Found"); empty when the server
  // sent none.
  std::string reason;
  std::string body;
  // The answer had more body than the caller asked to read; `body` holds the first bytes.
  bool truncated = false;
  // The address and port the answer came from, as connected ("127.0.0.1", "::1"), whatever name
  // the URL used.
  std::string remote_ip;
  long remote_port = 0;
  // The final answer's ETag header as sent (quotes included); empty when it had none.
  std::string etag;
};

// Sends requests, each bounded by one total time-out that covers connecting, sending, waiting
// and reading the answer. Redirects are not followed: a 3xx answer is returned as it is.
//
// Thread safety: every method may be called from any number of threads at once. Connections are
// reused through a small cache of idle curl handles. No call may be in flight when the client is
// destroyed.
class Client {
 public:
  explicit Client(std::chrono::milliseconds total_timeout);
  ~Client();

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // GET `url`. At most `max_body` bytes of the body are read (more sets `truncated`, which is
  // not an error); 0 reads none and only the status counts. Any status is a success here.
  // Errors (no answer, time-out, bad URL) read `Get "URL": <reason>`.
  Result<ClientResponse> Get(std::string_view url, size_t max_body) const;

  // POST `body` with the given Content-Type; otherwise as Get, errors reading `Post "URL": ...`.
  Result<ClientResponse> Post(std::string_view url, std::string_view body,
                              std::string_view content_type, size_t max_body) const;

  std::chrono::milliseconds timeout() const { return timeout_; }

  // Ends every request in flight within about a second (libcurl's progress calls) and fails every
  // later one at once ("client stopped"): for an owner that is shutting down. Any thread.
  void Cancel() const { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

  // What the client has sent and received, headers included, over every request that reached a
  // server (and the requests made, failed ones too).
  struct Traffic {
    metrics::Counter requests;
    metrics::Counter sent_bytes;
    metrics::Counter received_bytes;
  };
  const Traffic& traffic() const { return traffic_; }

  // A connection of one task's own: its requests go one after the other, with the client's
  // time-out and rules, and reuse the connections it keeps open (keep-alive) instead of sharing
  // the client's cache with other threads. Not thread-safe; it must not outlive its client.
  class Session {
   public:
    explicit Session(const Client& client);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Result<ClientResponse> Get(std::string_view url, size_t max_body);
    // GET with "If-None-Match: <etag>" (the entity tag as written, quotes included); a 304 answer
    // is returned like any other.
    Result<ClientResponse> GetIfNoneMatch(std::string_view url, size_t max_body,
                                          std::string_view etag);
    Result<ClientResponse> Post(std::string_view url, std::string_view body,
                                std::string_view content_type, size_t max_body);
    // Requests to `host` (a name) and `port` connect to `ip`, whatever the name resolves to at
    // the time: an address checked once stays the one dialed. An empty ip removes the pin.
    void Pin(std::string_view host, long port, std::string_view ip);

   private:
    const Client& client_;
    void* handle_;            // CURL*, or nullptr when it could not be created
    std::string connect_to_;  // "host:port:ip:port", or empty
  };

 private:
  Result<ClientResponse> Perform(std::string_view method, std::string_view url,
                                 const std::string_view* body, std::string_view content_type,
                                 size_t max_body) const;
  // Perform on a given handle (nullptr fails); `connect_to` is a Session's pin, if any.
  Result<ClientResponse> PerformOn(void* handle, std::string_view method, std::string_view url,
                                   const std::string_view* body, std::string_view content_type,
                                   size_t max_body, std::string_view if_none_match = {},
                                   std::string_view connect_to = {}) const;
  void* AcquireHandle() const;
  void ReleaseHandle(void* handle) const;

  const std::chrono::milliseconds timeout_;
  mutable Traffic traffic_;
  mutable std::atomic<bool> cancelled_{false};
  mutable Mutex mu_;
  mutable std::vector<void*> idle_ GUARDED_BY(mu_);  // CURL* handles ready for reuse
};

}  // namespace norv::http
