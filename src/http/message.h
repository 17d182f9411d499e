// HTTP requests and responses as handlers see them, the standard answers, query decoding and the
// content-type sniffer that labels answers which set no type.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "http/event_stream.h"

namespace norv::http {

// Header fields in the order they were received or set. Names compare without regard to case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server hands it to a handler. A plain value: safe to read from any thread,
// not to be changed while others read it.
struct Request {
  // Request method as sent, except that HEAD arrives as "GET" (the server then sends the
  // headers of the answer without its body).
  std::string method;
  // True when the request was a HEAD; for a handler that must tell HEAD apart from GET.
  bool head = false;
  // The request target exactly as sent ("/blocks?limit=5").
  std::string target;
  // The path of the target, percent escapes decoded ("/blocks").
  std::string path;
  // The query of the target after "?", still encoded ("limit=5").
  std::string raw_query;
  HeaderList headers;
  std::string body;
  // The peer's address as "ip:port", an IPv6 address in square brackets ("[::1]:5555"); an
  // IPv4-mapped IPv6 peer appears as plain IPv4.
  std::string remote_addr;

  // The first value of the query parameter `name`, decoded by the query rules of DecodeQuery;
  // empty when the parameter is absent.
  std::string Query(std::string_view name) const;

  // The first value of header `name` (any case), or empty.
  std::string_view Header(std::string_view name) const;

  // Takes `bytes` from the server's held-bytes budget for the answer the handler is about to
  // build, before it builds it. False (nothing taken) when the budget cannot hold them: the
  // handler then answers ServerBusy() instead. Reserved bytes count from then until the answer is
  // written and pay for it up to their amount, so answers being built count as much as answers
  // waiting for a slow reader. For handlers whose answer size depends on the request or the chain;
  // may be called more than once, and only while the handler runs. Always true for a request that
  // did not come through a server.
  bool ReserveAnswer(size_t bytes) const { return !reserve_answer || reserve_answer(bytes); }

  // Set by the server: what ReserveAnswer asks.
  std::function<bool(size_t)> reserve_answer;
};

// One answer. The server adds Content-Length, Date and Connection; when no Content-Type is set
// and the body is not empty, the server labels it with DetectContentType(body).
struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;
  // A body prepared once and sent in many answers: when set, it is the body and `body` is unused.
  std::shared_ptr<const std::string> shared_body = nullptr;
  // An event stream: when set, the header goes out without a length and the body is what the
  // stream is given, written as it comes, until it ends; the connection then closes.
  std::shared_ptr<EventStream> stream = nullptr;

  // The body, wherever it is held.
  std::string_view Body() const { return shared_body ? *shared_body : std::string_view(body); }

  // The first value of header `name` (any case), or empty.
  std::string_view Header(std::string_view name) const;
  // Replaces every field named `name` (any case) with one field holding `value`.
  void SetHeader(std::string_view name, std::string_view value);
};

// `body` with "Content-Type: application/json".
Response JsonResponse(int status, std::string body);
inline Response JsonResponse(std::string body) { return JsonResponse(200, std::move(body)); }

// The plain-text error answer: `status`, "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff" and the body `message` followed by a line feed.
Response ErrorResponse(int status, std::string_view message);

// 503 "server busy" in the error form, with "Connection: close": the answer to a request whose
// body or answer the server's held-bytes budget cannot hold.
Response ServerBusy();

// 405 "method not allowed" in the error form, with the header "Allow: <allow>".
Response MethodNotAllowed(std::string_view allow);

// The standard reason phrase of an HTTP status code ("Bad Request" for 400); empty for a code
// that has none.
std::string_view StatusText(int code);

// Decodes one query component: "%XX" escapes and "+" for a space. Fails on a "%" that is not
// followed by two hexadecimal digits.
Result<std::string> QueryUnescape(std::string_view text);

// Splits a raw query into its name/value pairs in order, both decoded with QueryUnescape. Pairs
// are separated by "&"; a pair without "=" has an empty value; empty pairs, pairs that contain
// ";" and pairs with a bad escape are skipped.
std::vector<std::pair<std::string, std::string>> DecodeQuery(std::string_view raw_query);

// Decodes the "%XX" escapes of a URL path ("+" stays itself). Fails on a bad escape.
Result<std::string> PathUnescape(std::string_view text);

// The media type a browser would infer for `body`, judged on its first 512 bytes: HTML
// signatures after leading white space give "text/html; charset=utf-8", a few binary formats
// their own type, bytes that do not occur in text "application/octet-stream", anything else
// (JSON included) "text/plain; charset=utf-8".
std::string_view DetectContentType(std::string_view body);

}  // namespace norv::http
