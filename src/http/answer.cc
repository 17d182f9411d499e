// The answer writer: a Response and the request's choices in, the bytes to send out.
#include "http/answer.h"

#include <fmt/format.h>

#include <array>
#include <boost/beast/http/status.hpp>
#include <ctime>
#include <iterator>
#include <utility>

#include "base/strings.h"

namespace norv::http {
namespace {

namespace bhttp = boost::beast::http;

// Explicit ranges keep the result independent of the locale. Bytes above 127, NUL, spaces, colons
// and line breaks all give false.
bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool ValidHeaderName(std::string_view name) {
  // The loop alone would accept an empty name.
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Header values from handlers may carry text from outside; a line break must never split them
// into a second field.
std::string SafeHeaderValue(std::string_view value) {
  // Works on a copy and replaces one character by one, so the length stays the same: "a\r\nb"
  // becomes "a", two spaces, "b".
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

}  // namespace

bool BodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

std::string FormatHttpDate(std::chrono::system_clock::time_point now) {
  // Fixed English names, since strftime would take them from the current locale.
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // Fills the local tm, so threads do not share the static buffer that gmtime uses.
  gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 106 and 0 print as 2006 and Jan. The remainders
  // keep the table indexes within bounds.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                     kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The reference is to the calling thread's own string, which a later call on that thread may
// rewrite; copy the text to keep it longer.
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

// Takes res by value because it clears or moves out the body. Fields go out in a fixed order: the
// handler's in their given order, then Content-Type, Content-Length, Date and Connection.
WireAnswer EncodeAnswer(Response res, const AnswerMode& mode, std::string_view date) {
  WireAnswer out;
  const int status = res.status;
  // A stream's body ends where the connection does.
  const bool streamed = res.stream != nullptr;
  bool close = !mode.keep_alive || streamed;

  // A code Beast does not know, such as 299, gets an empty reason, but the space after the code
  // stays.
  auto reason = bhttp::int_to_status(static_cast<unsigned>(status));
  out.head = fmt::format("HTTP/1.1 {} {}\r\n", status,
                         reason == bhttp::status::unknown
                             ? std::string_view()
                             : std::string_view(bhttp::obsolete_reason(reason)));
  bool has_type = false;
  bool has_date = false;
  for (const auto& [name, value] : res.headers) {
    if (!ValidHeaderName(name)) continue;
    // Dropped because a second, differing length or framing field would leave the client unsure
    // where the body ends.
    if (AsciiEqualFold(name, "Content-Length") || AsciiEqualFold(name, "Transfer-Encoding")) {
      continue;
    }
    // The field itself is not copied. Only the value "close" has an effect; a handler cannot keep
    // open a connection that the request gave up.
    if (AsciiEqualFold(name, "Connection")) {
      if (AsciiEqualFold(value, "close")) close = true;
      continue;
    }
    has_type = has_type || AsciiEqualFold(name, "Content-Type");
    has_date = has_date || AsciiEqualFold(name, "Date");
    fmt::format_to(std::back_inserter(out.head), "{}: {}\r\n", name, SafeHeaderValue(value));
  }
  bool body_allowed = BodyAllowed(status);
  // Has to come before the body is read below, so that neither form of it is typed, measured or
  // sent.
  if (!body_allowed) {
    res.body = std::string();
    res.shared_body.reset();
  }
  // A view into res, so it must not be used after the moves further down.
  std::string_view body = res.Body();
  if (!has_type && body_allowed && !body.empty()) {
    fmt::format_to(std::back_inserter(out.head), "Content-Type: {}\r\n", DetectContentType(body));
  }
  // Runs for HEAD too, while res still holds the body, so the length is the one a GET would
  // announce.
  if (body_allowed && !streamed) {
    fmt::format_to(std::back_inserter(out.head), "Content-Length: {}\r\n", body.size());
  }
  if (!has_date) {
    out.head += "Date: ";
    out.head += date;
    out.head += "\r\n";
  }
  // HTTP/1.1 keeps connections open by default, so that case needs no field.
  if (close) {
    out.head += "Connection: close\r\n";
  } else if (mode.http10) {
    out.head += "Connection: keep-alive\r\n";
  }
  out.head += "\r\n";
  if (!mode.head) {
    out.body = std::move(res.body);
    out.shared_body = std::move(res.shared_body);
  }
  out.close = close;
  return out;
}

}  // namespace norv::http
