// The libcurl client.
#include "http/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <utility>

#include "base/strings.h"

namespace norv::http {
namespace {

// Idle handles kept for reuse; more are cleaned up when released.
constexpr size_t kMaxIdleHandles = 16;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Collects the body up to `max` bytes; on the first byte beyond it, stops the transfer.
struct BodySink {
  size_t max;
  std::string body;
  bool truncated = false;
  std::string reason;  // of the last status line seen (1xx answers come first)
  std::string etag;    // of the answer after that status line
};

size_t OnBodyData(char* data, size_t size, size_t count, void* userdata) {
  auto* sink = static_cast<BodySink*>(userdata);
  size_t n = size * count;
  size_t room = sink->max - sink->body.size();
  if (n > room) {
    sink->body.append(data, room);
    sink->truncated = true;
    return 0;  // less than offered: curl ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, n);
  return n;
}

// Keeps the reason phrase of each status line ("HTTP/1.1 404 Not Found\r\n") and the ETag of the
// answer it begins.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* userdata) {
  auto* sink = static_cast<BodySink*>(userdata);
  size_t n = size * count;
  std::string_view line(data, n);
  constexpr std::string_view kEtag = "etag:";
  if (line.size() > kEtag.size() && AsciiEqualFold(line.substr(0, kEtag.size()), kEtag)) {
    sink->etag = std::string(TrimSpace(line.substr(kEtag.size())));
  }
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    sink->reason.clear();
    sink->etag.clear();
    size_t code = line.find(' ');
    size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (reason != std::string_view::npos) sink->reason = std::string(line.substr(reason + 1));
  }
  return n;
}

// Aborts the transfer once the client is cancelled (any non-zero answer ends it).
int OnProgress(void* client, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Client*>(client)->cancelled() ? 1 : 0;
}

}  // namespace

Client::Client(std::chrono::milliseconds total_timeout) : timeout_(total_timeout) { GlobalInit(); }

Client::~Client() {
  MutexLock lock(mu_);
  for (void* h : idle_) curl_easy_cleanup(h);
  idle_.clear();
}

void* Client::AcquireHandle() const {
  {
    MutexLock lock(mu_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void Client::ReleaseHandle(void* handle) const {
  {
    MutexLock lock(mu_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(handle);
}

Result<ClientResponse> Client::Get(std::string_view url, size_t max_body) const {
  return Perform("Get", url, nullptr, {}, max_body);
}

Result<ClientResponse> Client::Post(std::string_view url, std::string_view body,
                                    std::string_view content_type, size_t max_body) const {
  return Perform("Post", url, &body, content_type, max_body);
}

Result<ClientResponse> Client::Perform(std::string_view method, std::string_view url,
                                       const std::string_view* body, std::string_view content_type,
                                       size_t max_body) const {
  void* h = AcquireHandle();
  auto result = PerformOn(h, method, url, body, content_type, max_body);
  if (h != nullptr) ReleaseHandle(h);
  return result;
}

Result<ClientResponse> Client::PerformOn(void* handle, std::string_view method,
                                         std::string_view url, const std::string_view* body,
                                         std::string_view content_type, size_t max_body,
                                         std::string_view if_none_match,
                                         std::string_view connect_to) const {
  auto fail = [&](std::string_view reason, const ErrorKind* kind = nullptr) {
    return Error(fmt::format("{} \"{}\": {}", method, url, reason), kind);
  };
  CURL* h = static_cast<CURL*>(handle);
  if (h == nullptr) return fail("cannot create a curl handle");
  if (cancelled()) return fail("client stopped");
  // Reset drops the previous request's options but keeps the handle's open connections.
  curl_easy_reset(h);

  std::string url_text(url);
  BodySink sink{max_body, {}, false, {}, {}};
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  curl_slist* connect_list = nullptr;

  curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Peers are reached directly: a proxy named in the environment must not carry node traffic.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  // A redirect is an answer like any other, never followed: a peer or node must not send a request
  // (a signed transaction, a network check) on to an address of its choosing.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBodyData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  if (!connect_to.empty()) {
    connect_list = curl_slist_append(connect_list, std::string(connect_to).c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_list);
  }
  if (!if_none_match.empty()) {
    std::string line = fmt::format("If-None-Match: {}", if_none_match);
    headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  }
  if (body != nullptr) {
    std::string type_header = fmt::format("Content-Type: {}", content_type);
    headers = curl_slist_append(headers, type_header.c_str());
    // No "Expect: 100-continue" round trip before large bodies.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* remote_ip = nullptr;
  long remote_port = 0;
  curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &remote_ip);
  curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &remote_port);
  long header_out = 0, header_in = 0;
  curl_off_t body_out = 0, body_in = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &header_out);
  curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &header_in);
  curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &body_out);
  curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &body_in);
  traffic_.requests.Add();
  traffic_.sent_bytes.Add(static_cast<uint64_t>(std::max<curl_off_t>(header_out + body_out, 0)));
  traffic_.received_bytes.Add(static_cast<uint64_t>(std::max<curl_off_t>(header_in + body_in, 0)));
  // The handle keeps pointers to these; clear them before it goes back to the cache.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  curl_slist_free_all(connect_list);

  if (rc == CURLE_WRITE_ERROR && sink.truncated) rc = CURLE_OK;  // we stopped reading
  if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("client stopped");
  if (rc != CURLE_OK) {
    std::string reason = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(rc);
    return fail(reason, rc == CURLE_OPERATION_TIMEDOUT ? &kTimeout : nullptr);
  }
  return ClientResponse{status,
                        std::move(sink.reason),
                        std::move(sink.body),
                        sink.truncated,
                        remote_ip != nullptr ? remote_ip : "",
                        remote_port,
                        std::move(sink.etag)};
}

Client::Session::Session(const Client& client) : client_(client), handle_(curl_easy_init()) {}

Client::Session::~Session() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Result<ClientResponse> Client::Session::Get(std::string_view url, size_t max_body) {
  return client_.PerformOn(handle_, "Get", url, nullptr, {}, max_body, {}, connect_to_);
}

Result<ClientResponse> Client::Session::GetIfNoneMatch(std::string_view url, size_t max_body,
                                                       std::string_view etag) {
  return client_.PerformOn(handle_, "Get", url, nullptr, {}, max_body, etag, connect_to_);
}

Result<ClientResponse> Client::Session::Post(std::string_view url, std::string_view body,
                                             std::string_view content_type, size_t max_body) {
  return client_.PerformOn(handle_, "Post", url, &body, content_type, max_body, {}, connect_to_);
}

void Client::Session::Pin(std::string_view host, long port, std::string_view ip) {
  if (ip.empty()) {
    connect_to_.clear();
    return;
  }
  const bool v6 = ip.find(':') != std::string_view::npos;
  connect_to_ = fmt::format("{}:{}:{}{}{}:{}", host, port, v6 ? "[" : "", ip, v6 ? "]" : "", port);
}

}  // namespace norv::http
