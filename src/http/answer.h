// The server's answer as bytes: the status line and header it puts before a handler's body, and
// the Date text. Internal to the server.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "http/message.h"

namespace norv::http {

// False for the statuses whose answers never carry a body: 1xx, 204 and 304.
bool BodyAllowed(int status);

// "Mon, 02 Jan 2006 15:04:05 GMT" for `now`, independent of the locale.
std::string FormatHttpDate(std::chrono::system_clock::time_point now);

// The Date header's text for now, formatted once per second and thread.
const std::string& HttpDate();

// How the request asked to be answered.
struct AnswerMode {
  bool head = false;        // a HEAD request: the header is sent without the body
  bool keep_alive = false;  // the connection may stay open after this answer
  bool http10 = false;      // an HTTP/1.0 request, which keeps its connection only when told so
};

// An answer ready to be written: `head` (through the blank line), then the body.
struct WireAnswer {
  std::string head;
  std::string body;
  std::shared_ptr<const std::string> shared_body;  // the body when the answer shares it
  bool close = false;  // the connection closes once the answer is written

  std::string_view Body() const { return shared_body ? std::string_view(*shared_body) : body; }
};

// Writes `res` as HTTP/1.1 for a request asked in `mode`, with `date` as the Date unless the
// handler set one. Header fields with names that are not tokens are dropped, line breaks and NULs
// in values become spaces, and the handler's Content-Length, Transfer-Encoding and Connection are
// replaced by the server's own: Content-Length for every status that allows a body (for HEAD too,
// the length of the body not sent), Content-Type from DetectContentType when the handler set none
// and the body is not empty, and "Connection: close" when the request did not keep the connection
// or the handler set "Connection: close" ("Connection: keep-alive" to an HTTP/1.0 request that
// keeps it). A status that allows no body loses its body.
WireAnswer EncodeAnswer(Response res, const AnswerMode& mode, std::string_view date);

}  // namespace norv::http
