// Tests of the answer writer: the bytes of the status line and header for each kind of answer.
#include "http/answer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace norv::http {
namespace {

// Passed in as the date, so the expected bytes do not depend on the clock. FormatHttpDate is
// checked against the same text below.
constexpr std::string_view kDate = "Mon, 02 Jan 2006 22:04:05 GMT";
constexpr AnswerMode kKeepAlive{.head = false, .keep_alive = true, .http10 = false};

// One request and answer pair with the exact bytes expected. The rows are filled by position, so
// the order of the members matters.
struct AnswerCase {
  const char* what;
  Response res;
  AnswerMode mode;
  // Runs through the blank line, so a missing or extra line break fails the comparison too.
  std::string head;  // everything before the body
  std::string body;
  bool close;
};

TEST(AnswerTest, EncodesStatusHeaderAndBody) {
  // In the 503 row, "connection: Close" matches despite its letter case and closes a connection
  // the request wanted kept, and the length is the 5 bytes of "busy\n", not the handler's 99. The
  // X-Note value is built with an explicit length of 18 because it contains a NUL, at which a
  // plain C string would end. In the untyped row the handler's Date comes before the added
  // Content-Type, since handler fields are written first.
  const AnswerCase cases[] = {
      {"typed body, kept alive", Response{200, {{"Content-Type", "text/plain"}}, "hello"},
       kKeepAlive,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
       "Date: Mon, 02 Jan 2006 22:04:05 GMT\r\n\r\n",
       "hello", false},
      {"HEAD: the length of the body not sent",
       Response{200, {{"Content-Type", "text/plain"}}, "hello"},
       {.head = true, .keep_alive = true, .http10 = false},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
       "Date: Mon, 02 Jan 2006 22:04:05 GMT\r\n\r\n",
       "",
       false},
      {"request that does not keep the connection",
       Response{404, {}, ""},
       {.head = false, .keep_alive = false, .http10 = false},
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
       "Date: Mon, 02 Jan 2006 22:04:05 GMT\r\nConnection: close\r\n\r\n",
       "",
       true},
      {"HTTP/1.0 kept alive is told so",
       Response{200, {{"Content-Type", "text/plain"}}, "x"},
       {.head = false, .keep_alive = true, .http10 = true},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n"
       "Date: Mon, 02 Jan 2006 22:04:05 GMT\r\nConnection: keep-alive\r\n\r\n",
       "x",
       false},
      {"handler closes; its own framing fields are replaced",
       Response{503,
                {{"connection", "Close"},
                 {"Content-Length", "99"},
                 {"Transfer-Encoding", "chunked"},
                 {"Content-Type", "text/plain"}},
                "busy\n"},
       {.head = false, .keep_alive = true, .http10 = true},
       "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
       "Date: Mon, 02 Jan 2006 22:04:05 GMT\r\nConnection: close\r\n\r\n",
       "busy\n",
       true},
      {"304 with an entity tag: no body, no length",
       Response{304, {{"ETag", "\"00ab\""}, {"Cache-Control", "no-cache"}}, "dropped"}, kKeepAlive,
       "HTTP/1.1 304 Not Modified\r\nETag: \"00ab\"\r\nCache-Control: no-cache\r\n"
       "Date: Mon, 02 Jan 2006 22:04:05 GMT\r\n\r\n",
       "", false},
      {"204 and 1xx carry no body", Response{204, {}, "dropped"}, kKeepAlive,
       "HTTP/1.1 204 No Content\r\nDate: Mon, 02 Jan 2006 22:04:05 GMT\r\n\r\n", "", false},
      {"untyped body is labelled; the handler's Date is kept",
       Response{200, {{"Date", "Tue, 03 Jan 2006 00:00:00 GMT"}}, "{\"height\":1}"}, kKeepAlive,
       "HTTP/1.1 200 OK\r\nDate: Tue, 03 Jan 2006 00:00:00 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 12\r\n\r\n",
       "{\"height\":1}", false},
      {"bad names dropped, line breaks in values made spaces",
       Response{
           200,
           {{"Bad Name", "x"}, {"", "y"}, {"X-Note", std::string("a\r\nSet-Cookie: b\0c", 18)}},
           ""},
       kKeepAlive,
       std::string("HTTP/1.1 200 OK\r\nX-Note: a  Set-Cookie: b c\r\nContent-Length: 0\r\n"
                   "Date: Mon, 02 Jan 2006 22:04:05 GMT\r\n\r\n"),
       "", false},
      {"a status without a reason phrase", Response{299, {}, ""}, kKeepAlive,
       "HTTP/1.1 299 \r\nContent-Length: 0\r\nDate: Mon, 02 Jan 2006 22:04:05 GMT\r\n\r\n", "",
       false},
  };
  for (const AnswerCase& c : cases) {
    // Adds the row's description to each failure inside this pass of the loop.
    SCOPED_TRACE(c.what);
    // The table is const, so the Response is copied and EncodeAnswer consumes the copy.
    WireAnswer out = EncodeAnswer(c.res, c.mode, kDate);
    EXPECT_EQ(out.head, c.head);
    // Body() gives the text whichever of the two body members holds it.
    EXPECT_EQ(out.Body(), c.body);
    EXPECT_EQ(out.close, c.close);
  }
}

TEST(AnswerTest, SharedBodyIsSentAsItIs) {
  Response res{200, {{"Content-Type", "application/json"}}, ""};
  // Set on top of an empty plain body, so the length of 5 can only come from the shared string.
  res.shared_body = std::make_shared<const std::string>("[1,2]");
  WireAnswer out = EncodeAnswer(res, kKeepAlive, kDate);
  EXPECT_EQ(out.head,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5\r\n"
            "Date: Mon, 02 Jan 2006 22:04:05 GMT\r\n\r\n");
  // Compares pointers, not text. Passing res copies the shared pointer and leaves the original
  // set, so the result must refer to the very same string.
  EXPECT_EQ(out.shared_body, res.shared_body);  // not copied
  EXPECT_EQ(out.Body(), "[1,2]");

  // res can be used again because the first call worked on a copy.
  WireAnswer head = EncodeAnswer(res, {.head = true, .keep_alive = true, .http10 = false}, kDate);
  // The header matches the full answer's byte for byte, Content-Length: 5 included, while the null
  // pointer below shows that the body was left out.
  EXPECT_EQ(head.head, out.head);
  EXPECT_EQ(head.shared_body, nullptr);
}

TEST(AnswerTest, HttpDateIsFixedWidthEnglishInGmt) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  // 1136239445 is 13150 whole days (1136160000 seconds) plus 79445 seconds, which is 22:04:05.
  EXPECT_EQ(FormatHttpDate(system_clock::time_point(seconds(1136239445))), kDate);
  // The epoch shows the padding: day, hour, minute and second each keep two digits.
  EXPECT_EQ(FormatHttpDate(system_clock::time_point(seconds(0))), "Thu, 01 Jan 1970 00:00:00 GMT");
  // Exactly 11016 days after the epoch. 2000 is a leap year because it divides by 400, so the day
  // is 29 February and not 1 March.
  EXPECT_EQ(FormatHttpDate(system_clock::time_point(seconds(951782400))),
            "Tue, 29 Feb 2000 00:00:00 GMT");
}

}  // namespace
}  // namespace norv::http
