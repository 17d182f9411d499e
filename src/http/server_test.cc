/*
 * Runs a real server on loopback and checks the exact answers, closings and limits a client sees.
 * Tests register handlers on a Router, start a TestServer over it and talk through RawConn, which
 * sends literal request text, or through Client where a whole exchange is enough. The router and
 * whatever the handlers capture are declared before the server, so they outlive it when the test
 * ends. Handlers that must be caught in the middle wait on a Gate, which fixes the order of events
 * without sleeping. Effects that the server brings about on its own threads, such as a freed
 * connection slot, are polled for instead of being expected at once.
 */
#include "http/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "http/event_stream.h"
#include "testing/expect_error.h"
#include "testing/gate.h"
#include "testing/http/server_fixture.h"

namespace norv::http {
namespace {

using testing::Gate;

using ::testing::EndsWith;
using ::testing::MatchesRegex;
using testing::RawConn;
using testing::RawResponse;
using testing::TestServer;

using namespace std::chrono_literals;

// Answers with the request's method, path and body, as seen by the handler.
Response Echo(const Request& req) {
  // The space before the body is written even when the body is empty, so a GET of /b yields "GET
  // /b " and the tests compare against that trailing space.
  return Response{
      200, {{"Content-Type", "text/plain"}}, req.method + " " + req.path + " " + req.body};
}

// A pattern without a trailing slash matches that path alone, one with it takes the whole subtree,
// and /explorerx falls under neither. The four requests share one connection, so each answer must
// be framed exactly for the next one to be read.
TEST(ServerTest, RoutesOverTheWireAndAnswersUnroutedPathsWith404) {
  Router router;
  router.Handle("/explorer", [](const Request&) { return Response{200, {}, "page"}; });
  router.Handle("/explorer/", [](const Request& r) { return Response{200, {}, "tree " + r.path}; });
  TestServer server(router);
  ASSERT_TRUE(server.listen_status().ok());

  RawConn conn(server.port());
  ASSERT_TRUE(conn.ok());
  RawResponse res;
  ASSERT_TRUE(conn.Send("GET /explorer HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.Read(res));
  EXPECT_EQ(res.body, "page");
  ASSERT_TRUE(conn.Send("GET /explorer/block/7?x=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.Read(res));
  // The handler's path ends before the question mark; the query is not part of it.
  EXPECT_EQ(res.body, "tree /explorer/block/7");
  // Escapes in the path are decoded before routing.
  ASSERT_TRUE(conn.Send("GET /explor%65r HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.Read(res));
  // %65 is the letter e, so the target reads /explorer once decoded.
  EXPECT_EQ(res.body, "page");

  std::string raw;
  ASSERT_TRUE(conn.Send("GET /explorerx HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The raw text is kept as well, so that the last check can show the body follows the blank line
  // directly, with nothing after it.
  ASSERT_TRUE(conn.Read(res, false, &raw));
  EXPECT_EQ(res.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(res.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.Header("x-content-type-options"), "nosniff");
  // 18 characters of "404 page not found" and the line feed make 19.
  EXPECT_EQ(res.Header("content-length"), "19");
  EXPECT_THAT(res.Header("date"), MatchesRegex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                               "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT"));
  EXPECT_FALSE(res.Has("connection"));  // HTTP/1.1 stays open by default
  EXPECT_EQ(res.body, "404 page not found\n");
  EXPECT_THAT(raw, EndsWith("\r\n\r\n404 page not found\n"));
}

// Compares the server's own counts with what the client sent and received, byte for byte, over one
// connection.
TEST(ServerTest, MetricsCountAnswersByRouteAndStatusClassWithTheirBytes) {
  Router router;
  router.Handle("/ok", [](const Request&) { return Response{200, {}, "fine"}; });
  router.Handle("/tree/", [](const Request&) { return Response{503, {}, "later"}; });
  // Registered but never requested, to show that a route without answers leaves no sample.
  router.Handle("/unused", [](const Request&) { return Response{200, {}, ""}; });
  TestServer server(router);
  ASSERT_TRUE(server.listen_status().ok());

  RawConn conn(server.port());
  ASSERT_TRUE(conn.ok());
  size_t sent = 0, received = 0;
  std::string raw;
  RawResponse res;
  // Two requests for /ok differ in method but land in the same route and class, giving 2; /tree/a
  // is counted under its pattern /tree/, and /nowhere under "none".
  for (std::string_view req :
       {"GET /ok HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST /ok HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
        "GET /tree/a HTTP/1.1\r\nHost: x\r\n\r\n", "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"}) {
    ASSERT_TRUE(conn.Send(req));
    ASSERT_TRUE(conn.Read(res, false, &raw));
    sent += req.size();
    // The sum is right only because raw holds the bytes of this one answer, header included.
    received += raw.size();
  }

  // An answer is counted once its write completes, which may be just after the client has it.
  const std::string all_sent = "norv_http_sent_bytes_total " + std::to_string(received) + "\n";
  // The line feed that ends all_sent matters to the search: without it a total of 12 would also be
  // found in 123.
  std::string text;
  // At most 500 rounds with 10 ms between them, about five seconds. The first round does not
  // sleep, and the loop ends as soon as the sent total is complete, which means the last answer
  // has been counted.
  for (int i = 0; i < 500 && text.find(all_sent) == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(10ms);
    metrics::TextWriter w;
    server.server().WriteMetrics(w);
    text = w.Take();
  }
  // Histogram buckets are cumulative, so the +Inf bucket equals the count. The connection gauge
  // reads 1 because conn is still open while the text is taken.
  for (const std::string& line : std::vector<std::string>{
           "norv_http_requests_total{route=\"/ok\",code=\"2xx\"} 2\n",
           "norv_http_requests_total{route=\"/tree/\",code=\"5xx\"} 1\n",
           "norv_http_requests_total{route=\"none\",code=\"4xx\"} 1\n",
           "norv_http_request_duration_seconds_count{route=\"/ok\"} 2\n",
           "norv_http_request_duration_seconds_bucket{route=\"/ok\",le=\"+Inf\"} 2\n",
           "norv_http_received_bytes_total " + std::to_string(sent) + "\n",
           "norv_http_sent_bytes_total " + std::to_string(received) + "\n",
           "norv_http_connections 1\n", "# TYPE norv_http_request_duration_seconds histogram\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
  // Routes that answered nothing, and classes that never came, have no samples.
  EXPECT_EQ(text.find("/unused"), std::string::npos);
  EXPECT_EQ(text.find("route=\"/ok\",code=\"4xx\""), std::string::npos);
}

// The handler sees the method GET for a HEAD request, and the length announced is that of the body
// a GET would get: "GET /doc " has 9 bytes.
TEST(ServerTest, HeadIsServedAsGetWithoutBody) {
  Router router;
  router.Handle("/doc", Echo);
  TestServer server(router);
  RawConn conn(server.port());
  RawResponse res;
  ASSERT_TRUE(conn.Send("HEAD /doc HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The reader has to be told that this answers a HEAD, or it would wait for the 9 bytes the
  // header announces.
  ASSERT_TRUE(conn.Read(res, /*head=*/true));
  EXPECT_EQ(res.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(res.Header("content-length"), std::to_string(std::string("GET /doc ").size()));
  // No body bytes were sent: the next answer starts right at the next status line.
  ASSERT_TRUE(conn.Send("GET /doc HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.Read(res));
  EXPECT_EQ(res.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(res.body, "GET /doc ");
}

// Since a HEAD arrives with the method GET, the head flag is what lets a handler treat the two
// differently.
TEST(ServerTest, HandlerCanTellHeadFromGet) {
  Router router;
  router.Handle("/doc", [](const Request& r) {
    return r.head ? MethodNotAllowed("GET") : JsonResponse("{}");
  });
  TestServer server(router);
  RawConn conn(server.port());
  RawResponse res;
  ASSERT_TRUE(conn.Send("HEAD /doc HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.Read(res, /*head=*/true));
  EXPECT_EQ(res.status_line, "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(res.Header("allow"), "GET");
  ASSERT_TRUE(conn.Send("GET /doc HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.Read(res));
  EXPECT_EQ(res.status_line, "HTTP/1.1 200 OK");
}

// The limit is inclusive: with a limit of 10 a body of 10 bytes is echoed and one of 11 is
// refused. A refusal also closes the connection, whichever way the excess was found.
TEST(ServerTest, BodyOverTheRouteLimitIsAnswered400) {
  Router router;
  router.Handle("/small", Echo, RouteOptions{.body_limit = 10});
  router.Handle("/default", Echo);
  TestServer server(router);

  RawConn conn(server.port());
  RawResponse res;
  ASSERT_TRUE(conn.Send("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789"));
  ASSERT_TRUE(conn.Read(res));
  EXPECT_EQ(res.body, "POST /small 0123456789");

  struct Case {
    std::string name;
    std::string request;
  };
  // The first case is refused by its declared length. The chunked one declares no total and passes
  // the limit in its second chunk, at 6 + 6 = 12 bytes. The last declares 1 MiB and one byte but
  // sends no body, so its answer has to come from the header alone.
  const Case cases[] = {
      {"declared length",
       "POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n01234567890"},
      {"chunked",
       "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "6\r\n012345\r\n6\r\n678901\r\n0\r\n\r\n"},
      {"unrouted path, default limit",
       "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // A new connection for each case, as the refusal closes the one it was sent on.
    RawConn over(server.port());
    ASSERT_TRUE(over.Send(c.request)) << c.name;
    ASSERT_TRUE(over.Read(res)) << c.name;
    EXPECT_EQ(res.status_line, "HTTP/1.1 400 Bad Request") << c.name;
    EXPECT_EQ(res.body, "http: request body too large\n") << c.name;
    EXPECT_EQ(res.Header("content-type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_EQ(res.Header("x-content-type-options"), "nosniff") << c.name;
    EXPECT_EQ(res.Header("connection"), "close") << c.name;
    EXPECT_TRUE(over.WaitClosed()) << c.name;
  }

  // A client that sends the whole oversized body still reads the answer (no reset first).
  Client client(10s);
  // (1 << 20) + 1 is one byte more than the default limit of 1 MiB.
  auto big =
      client.Post(server.Url("/default"), std::string((1 << 20) + 1, 'x'), "text/plain", 1024);
  ASSERT_TRUE(big.ok()) << big.error().message();
  EXPECT_EQ(big->status, 400);
  EXPECT_EQ(big->body, "http: request body too large\n");
  // Exactly 1 MiB is still accepted. Here just the status matters, not the echoed body.
  auto fits = client.Post(server.Url("/default"), std::string(1 << 20, 'y'), "text/plain", 16);
  ASSERT_TRUE(fits.ok()) << fits.error().message();
  EXPECT_EQ(fits->status, 200);
}

// A handler that sets no Content-Type gets one chosen from the body's first bytes, while a type
// the handler set is kept.
TEST(ServerTest, LabelsAnswersThatSetNoContentType) {
  Router router;
  router.Handle("/body", [](const Request& r) { return Response{200, {}, r.Query("b")}; });
  router.Handle("/json", [](const Request&) { return JsonResponse("{\"ok\":true}\n"); });
  router.Handle("/orphan", [](const Request&) { return Response{202, {}, "orphan stored"}; });
  TestServer server(router);
  RawConn conn(server.port());
  RawResponse res;

  struct Case {
    std::string target;
    // Doubles as the expected presence of the header: an empty string means it must be absent, not
    // merely blank.
    std::string want_type;  // empty: no Content-Type header
  };
  // JSON text without a label becomes plain text, because sniffing has no JSON type; JsonResponse
  // sets its own. A body with NUL bytes counts as binary, and an empty body gets no label. /orphan
  // must stay last, since the checks after the loop look at its answer.
  const Case cases[] = {
      {"/body?b=%7B%22height%22%3A3%7D%0A", "text/plain; charset=utf-8"},  // JSON text
      {"/body?b=plain+words", "text/plain; charset=utf-8"},
      {"/body?b=%3C!DOCTYPE+html%3E%3Cp%3Ehi", "text/html; charset=utf-8"},
      {"/body?b=%00%01", "application/octet-stream"},
      {"/body", ""},
      {"/json", "application/json"},
      {"/orphan", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(conn.Send("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(conn.Read(res));
    EXPECT_EQ(res.Header("content-type"), c.want_type) << c.target;
    // An absent header and an empty one both compare equal to "", so presence is checked
    // separately.
    EXPECT_EQ(res.Has("content-type"), !c.want_type.empty()) << c.target;
  }
  // res still holds the answer of the last case, /orphan, whose 13-byte body was sent with a
  // status other than 200.
  EXPECT_EQ(res.status_line, "HTTP/1.1 202 Accepted");
  EXPECT_EQ(res.body, "orphan stored");
  EXPECT_EQ(res.Header("content-length"), "13");
}

// Covers an answer made by a helper, a plain one, and a header value taken from the request, all
// on one connection.
TEST(ServerTest, ErrorAnswersAndHeadersReachTheClientIntact) {
  Router router;
  router.Handle("/health", [](const Request& r) {
    if (r.method != "GET") return MethodNotAllowed("GET");
    return Response{200, {}, "{\"ok\":true}"};
  });
  router.Handle("/inject", [](const Request& r) {
    // Puts the decoded query value into a header unchanged, so that any cleaning must happen when
    // the server writes the answer.
    return Response{200, {{"X-Echo", r.Query("v")}}, "x"};
  });
  TestServer server(router);
  RawConn conn(server.port());
  RawResponse res;
  std::string raw;
  ASSERT_TRUE(conn.Send("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(conn.Read(res, false, &raw));
  EXPECT_EQ(res.status_line, "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(res.Header("allow"), "GET");
  EXPECT_EQ(res.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.Header("x-content-type-options"), "nosniff");
  // 18 characters of "method not allowed" and the line feed.
  EXPECT_EQ(res.Header("content-length"), "19");
  EXPECT_EQ(res.body, "method not allowed\n");

  ASSERT_TRUE(conn.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.Read(res));
  EXPECT_EQ(res.body, "{\"ok\":true}");
  EXPECT_EQ(res.Header("content-length"), "11");

  // A header value carrying a line break from outside cannot add a field.
  ASSERT_TRUE(conn.Send("GET /inject?v=a%0D%0ASet-Cookie:+x HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.Read(res));
  EXPECT_FALSE(res.Has("set-cookie"));
  // Each of the two line break characters became a space, which gives the two spaces after the a;
  // the space before x comes from the plus sign in the query.
  EXPECT_EQ(res.Header("x-echo"), "a  Set-Cookie: x");
}

// The handler copies the request out, so the test can look at each part after the answer has
// arrived.
TEST(ServerTest, PassesRequestPartsAndRemoteAddress) {
  Router router;
  Request seen;
  // The handler runs on a worker thread and the checks on the test's thread, so both take this
  // lock around seen.
  std::mutex mu;
  router.Handle("/see", [&](const Request& r) {
    std::lock_guard lock(mu);
    seen = r;
    return Response{200, {}, "ok"};
  });
  TestServer server(router);
  RawConn conn(server.port());
  RawResponse res;
  ASSERT_TRUE(conn.Send(
      "PUT /see?id=a+b&id=c HTTP/1.1\r\nHost: x\r\nX-Thing: 1\r\nContent-Length: 3\r\n\r\nabc"));
  ASSERT_TRUE(conn.Read(res));
  std::lock_guard lock(mu);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.target, "/see?id=a+b&id=c");
  EXPECT_EQ(seen.path, "/see");
  // The raw query keeps its escapes and repeats as sent. Query decodes the plus sign to a space
  // and returns the first of the two id values.
  EXPECT_EQ(seen.raw_query, "id=a+b&id=c");
  EXPECT_EQ(seen.Query("id"), "a b");
  EXPECT_EQ(seen.Header("x-thing"), "1");
  EXPECT_EQ(seen.body, "abc");
  // The address ends in the client's own port, not the one the server listens on.
  EXPECT_EQ(seen.remote_addr, "127.0.0.1:" + std::to_string(conn.local_port()));
}

// The brackets keep the colons of the address apart from the one before the port.
TEST(ServerTest, RemoteAddressOfAnIpv6PeerIsBracketed) {
  Router router;
  router.Handle("/who", [](const Request& r) { return Response{200, {}, r.remote_addr}; });
  TestServer server(router, {}, "[::1]:0");
  // A failed Listen here is taken to mean that the machine has no IPv6 loopback, so the test is
  // skipped instead of failing.
  if (!server.listen_status().ok()) GTEST_SKIP() << "no IPv6 loopback here";
  RawConn conn(server.port(), /*ipv6=*/true);
  ASSERT_TRUE(conn.ok());
  RawResponse res;
  ASSERT_TRUE(conn.Send("GET /who HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.Read(res));
  EXPECT_EQ(res.body, "[::1]:" + std::to_string(conn.local_port()));
}

// HTTP/1.0 closes unless the client asks to keep the connection, and HTTP/1.1 keeps it unless the
// client asks to close. Each block opens its own connection, as two of them end with the server
// closing it.
TEST(ServerTest, KeepAliveFollowsTheRequest) {
  Router router;
  router.Handle("/", Echo);
  TestServer server(router);
  RawResponse res;
  {
    RawConn conn(server.port());
    // No Host header is needed in HTTP/1.0.
    ASSERT_TRUE(conn.Send("GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(conn.Read(res));
    EXPECT_EQ(res.Header("connection"), "close");
    EXPECT_TRUE(conn.WaitClosed());
  }
  {
    RawConn conn(server.port());
    ASSERT_TRUE(conn.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    ASSERT_TRUE(conn.Read(res));
    EXPECT_EQ(res.Header("connection"), "keep-alive");
    // The second request shows that the connection really stayed open, which the header alone
    // would only promise.
    ASSERT_TRUE(conn.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    ASSERT_TRUE(conn.Read(res));
    EXPECT_EQ(res.body, "GET / ");
  }
  {
    RawConn conn(server.port());
    ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(conn.Read(res));
    EXPECT_EQ(res.Header("connection"), "close");
    EXPECT_TRUE(conn.WaitClosed());
  }
  {
    // Pipelined requests are answered in order.
    RawConn conn(server.port());
    // Both requests go out in one send, so the server may read the start of the second along with
    // the body of the first. It must keep those bytes and parse them as the next request. The
    // pattern "/" takes both /a and /b.
    ASSERT_TRUE(
        conn.Send("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\n1"
                  "GET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(conn.Read(res));
    EXPECT_EQ(res.body, "POST /a 1");
    ASSERT_TRUE(conn.Read(res));
    EXPECT_EQ(res.body, "GET /b ");
  }
}

// After bad input the server cannot tell where a next request would begin, so it answers and then
// closes.
TEST(ServerTest, MalformedRequestsAreAnswered400AndClosed) {
  Router router;
  router.Handle("/", Echo);
  TestServer server(router);
  // In order: an escape that is not hexadecimal, a target that does not start with a slash, a
  // length that is not a number, and a field line without a colon.
  const std::string requests[] = {
      "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET nopath HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
      "GET / HTTP/1.1\r\nBad Header\r\n\r\n",
  };
  for (const auto& request : requests) {
    RawConn conn(server.port());
    RawResponse res;
    ASSERT_TRUE(conn.Send(request));
    ASSERT_TRUE(conn.Read(res)) << request;
    EXPECT_EQ(res.status_line, "HTTP/1.1 400 Bad Request") << request;
    EXPECT_TRUE(conn.WaitClosed()) << request;
  }
}

// The X-Big value alone has 300 bytes, so the header passes the limit of 256 whatever the rest
// adds up to.
TEST(ServerTest, OversizedHeaderIsAnswered431) {
  Router router;
  router.Handle("/", Echo);
  ServerOptions options;
  options.max_header_bytes = 256;
  TestServer server(router, options);
  RawConn conn(server.port());
  RawResponse res;
  ASSERT_TRUE(
      conn.Send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(300, 'b') + "\r\n\r\n"));
  ASSERT_TRUE(conn.Read(res));
  EXPECT_EQ(res.status_line, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_TRUE(conn.WaitClosed());
}

TEST(ServerTest, FieldTooLongForTheHeaderTableIsAnswered431) {
  // Within the header limit, but one field is longer than a field may be stored (64 KiB): the
  // connection gets the oversized-header answer and the server goes on serving.
  Router router;
  router.Handle("/", Echo);
  TestServer server(router);
  // 70000 bytes pass the field bound of 65536 while the whole header stays far below the default
  // of 1 MiB. The long text comes once as a value and once as a name, as either could overflow the
  // field's storage.
  for (const std::string& big :
       {"X-Big: " + std::string(70000, 'b'), std::string(70000, 'n') + ": v"}) {
    RawConn conn(server.port());
    RawResponse res;
    ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\nHost: x\r\n" + big + "\r\n\r\n"));
    ASSERT_TRUE(conn.Read(res));
    EXPECT_EQ(res.status_line, "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_TRUE(conn.WaitClosed());
  }
  // A new connection, as the earlier ones were closed; its answer shows that the oversized fields
  // did not harm the server's threads.
  RawConn after(server.port());
  RawResponse res;
  ASSERT_TRUE(after.Send("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(after.Read(res));
  EXPECT_EQ(res.body, "GET /ok ");
}

// The client holds its body back until the server asks for it, so a server that waited for the
// body first would leave both sides waiting.
TEST(ServerTest, ExpectContinueGetsAnInterimAnswer) {
  Router router;
  router.Handle("/", Echo);
  TestServer server(router);
  RawConn conn(server.port());
  RawResponse res;
  // Declares 5 bytes but sends none of them yet.
  ASSERT_TRUE(
      conn.Send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  // The interim answer is read like any other, and has no body. The final answer comes as a
  // separate one after the body.
  ASSERT_TRUE(conn.Read(res));
  EXPECT_EQ(res.status_line, "HTTP/1.1 100 Continue");
  ASSERT_TRUE(conn.Send("hello"));
  ASSERT_TRUE(conn.Read(res));
  EXPECT_EQ(res.body, "POST / hello");
}

TEST(ServerTest, HandlerExceptionBecomes500) {
  Router router;
  // The return type has to be written out: a lambda that only throws would be deduced to return
  // void and could not serve as a handler.
  router.Handle("/", [](const Request&) -> Response { throw std::runtime_error("boom"); });
  TestServer server(router);
  RawConn conn(server.port());
  RawResponse res;
  ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.Read(res));
  EXPECT_EQ(res.status_line, "HTTP/1.1 500 Internal Server Error");
  // The connection is not reused after a handler threw.
  EXPECT_TRUE(conn.WaitClosed());
}

// Time-outs short enough for a test to wait through. The read time-out is longer than the
// header's, so that a request stalled in its body is ended by the former and one stalled in its
// header by the latter.
ServerOptions ShortTimeouts() {
  ServerOptions options;
  options.read_header_timeout = 200ms;
  options.read_timeout = 400ms;
  options.idle_timeout = 300ms;
  return options;
}

// A time-out closes the connection silently, at each of the three points where a client can stall.
TEST(ServerTest, ReadTimeoutsCloseStalledConnections) {
  Router router;
  router.Handle("/", Echo);
  TestServer server(router, ShortTimeouts());
  struct Case {
    std::string name;
    std::string sent;
  };
  // The silent case sends nothing at all; its clock runs from the moment the connection is
  // accepted. The last case completes its header and then sends 3 of 10 body bytes, so only the
  // read time-out of 400 ms can end it.
  const Case cases[] = {
      {"silent connection", ""},
      {"header never finished", "GET / HTTP/1.1\r\nHost: x\r\n"},
      {"body never finished", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n123"},
  };
  for (const Case& c : cases) {
    RawConn conn(server.port());
    ASSERT_TRUE(conn.Send(c.sent)) << c.name;
    EXPECT_TRUE(conn.WaitClosed()) << c.name;
    // Nothing may be left in the buffer, since a late error answer would also end in a closed
    // connection.
    EXPECT_EQ(conn.pending(), "") << c.name << ": closed without an answer";
  }
}

// The request is answered in full first, so it is the wait for a next one, 300 ms here, that runs
// out.
TEST(ServerTest, IdleTimeoutClosesKeptAliveConnection) {
  Router router;
  router.Handle("/", Echo);
  TestServer server(router, ShortTimeouts());
  RawConn conn(server.port());
  RawResponse res;
  ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.Read(res));
  EXPECT_TRUE(conn.WaitClosed());
}

// Sixteen waiting connections against two workers and one I/O thread: if a waiting connection held
// a thread, the requests at the end would find none free.
TEST(ServerTest, IdleConnectionsBeyondTheWorkerCountDoNotStallNewClients) {
  Router router;
  router.Handle("/health", [](const Request&) { return Response{200, {}, "{\"ok\":true}"}; });
  ServerOptions options;
  options.worker_threads = 2;
  options.io_threads = 1;
  TestServer server(router, options);

  // Keeps the connections open until the test ends; a connection that went out of scope would no
  // longer be idle but closed.
  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < 16; ++i) {
    auto conn = std::make_unique<RawConn>(server.port());
    ASSERT_TRUE(conn->ok());
    if (i % 2 == 0) {
      // Half have been served once and now wait in keep-alive, half never sent a byte.
      RawResponse res;
      ASSERT_TRUE(conn->Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
      ASSERT_TRUE(conn->Read(res));
    }
    idle.push_back(std::move(conn));
  }
  // The time-out of 5 seconds turns a stalled server into a failed request instead of a test that
  // hangs.
  Client client(5s);
  for (int i = 0; i < 3; ++i) {
    auto res = client.Get(server.Url("/health"), 1024);
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->status, 200);
  }
}

// Retries `probe` for up to five seconds: the server notices a closed connection asynchronously.
template <typename F>
bool Eventually(F probe) {
  // 100 tries with 50 ms between them; the time the probe itself takes comes on top.
  for (int i = 0; i < 100; ++i) {
    if (probe()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The cap counts open connections, not running requests: the four that fill it have been answered
// and merely wait.
TEST(ServerTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  Router router;
  router.Handle("/", Echo);
  ServerOptions options;
  options.max_connections = 4;
  options.read_header_timeout = 60s;  // only the cap can close a silent connection in time
  TestServer server(router, options);
  std::vector<std::unique_ptr<RawConn>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawConn>(server.port()));
    RawResponse res;
    ASSERT_TRUE(held.back()->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Waiting for the answer ensures that this connection has been accepted and counted before the
    // next one is opened.
    ASSERT_TRUE(held.back()->Read(res));  // served, now kept alive
  }
  RawConn beyond(server.port());
  ASSERT_TRUE(beyond.ok());  // the kernel completes the handshake; the server closes it
  EXPECT_TRUE(beyond.WaitClosed());
  // A connection over the cap gets no answer, not even an error, just the close.
  EXPECT_EQ(beyond.pending(), "");

  held.pop_back();  // a slot frees once the server sees the close
  // Each try opens a new connection, because one that comes before the slot is free is closed and
  // cannot be used again.
  EXPECT_TRUE(Eventually([&] {
    RawConn next(server.port());
    RawResponse res;
    return next.Send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n") && next.Read(res) &&
           res.body == "GET /again ";
  }));
}

// The budget of 20 MiB is shared by bodies and answers over all connections. With 16 MiB held by
// an unread answer, neither another 16 MiB answer (32 in total) nor a 6 MiB body (22 in total)
// fits.
TEST(ServerTest, HeldBytesAreBoundedInTotal) {
  constexpr size_t kAnswer = 16 << 20;
  Router router;
  router.Handle("/big", [](const Request&) {
    return Response{200, {}, std::string(kAnswer, 'a')};
  });
  // The route limit is raised from the default 1 MiB to 8 MiB so that the 6 MiB body is refused by
  // the shared budget and not by the route.
  router.Handle("/", Echo, RouteOptions{.body_limit = 8 << 20});
  ServerOptions options;
  options.max_held_bytes = 20 << 20;
  TestServer server(router, options);
  // 6291456 is 6 << 20, the size of the body below.
  const std::string post = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 6291456\r\n\r\n";
  const std::string body(6 << 20, 'x');

  // An answer the client does not read is held until written; a second one would pass the bound.
  RawConn slow(server.port());
  ASSERT_TRUE(slow.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Once some bytes have come, the answer has been admitted and is counted, so the second request
  // is sure to meet a budget already in use.
  ASSERT_TRUE(slow.ReadSome());  // its writing has begun
  RawConn second(server.port());
  RawResponse res;
  ASSERT_TRUE(second.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(second.Read(res));
  ASSERT_EQ(res.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(res.body, "server busy\n");
  EXPECT_TRUE(second.WaitClosed());

  // A body counts as it arrives: 6 MiB beside the held answer do not fit.
  RawConn third(server.port());
  ASSERT_TRUE(third.Send(post));
  (void)third.Send(body);  // the server may close before all is sent
  ASSERT_TRUE(third.Read(res));
  ASSERT_EQ(res.status_line, "HTTP/1.1 503 Service Unavailable");

  // Once the slow reader has taken its answer, the bytes are free again.
  ASSERT_TRUE(slow.Read(res));
  EXPECT_EQ(res.body.size(), kAnswer);
  // The bytes are given back on the server's side after the client has its answer, so the first
  // tries may still be refused. Later the 6 MiB body and its echo fit together in 20 MiB.
  EXPECT_TRUE(Eventually([&] {
    RawConn next(server.port());
    RawResponse echoed;
    return next.Send(post) && next.Send(body) && next.Read(echoed) &&
           echoed.body.size() == body.size() + 7;  // "POST / " and the body
  }));
}

// What a handler reserves for its answer counts from the reservation on, like an answer waiting for
// its reader: it keeps later answers out while the handler builds, is refused (before anything is
// built) when the budget cannot hold it, and pays for the answer, which is then never refused. An
// answer counts its allocation, not only its length.
TEST(ServerTest, AnswersCountFromTheirReservationAndByTheirAllocation) {
  constexpr size_t kMiB = 1 << 20;
  Router router;
  Gate gate;
  std::atomic<int> built{0};
  router.Handle("/reserve", [&](const Request& r) {
    // The refusal returns before the gate and before the counter, so a refused request neither
    // waits nor adds to built.
    if (!r.ReserveAnswer(8 * kMiB)) return ServerBusy();
    gate.Wait();
    ++built;
    return Response{200, {}, std::string(8 * kMiB, 'r')};
  });
  router.Handle("/big", [](const Request&) {
    return Response{200, {}, std::string(16 * kMiB, 'b')};
  });
  router.Handle("/roomy", [](const Request&) {
    std::string body(kMiB, 'a');
    // The body has 1 MiB of text in an allocation of at least 12 MiB, which sets the two ways of
    // counting far apart.
    body.reserve(12 * kMiB);
    // Moved, not copied: a copy could be allocated to fit its 1 MiB length, and the test would
    // lose its point.
    return Response{200, {}, std::move(body)};
  });
  ServerOptions options;
  // A reservation of 8 MiB fits alone, but 8 + 16, 16 + 8 and 16 + 12 all pass 20.
  options.max_held_bytes = 20 * kMiB;
  TestServer server(router, options);
  auto request = [](std::string_view path) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  };
  // True only for a complete refusal: the status, the body and the close that follows. It opens
  // its own connection, so it can be used while others are held.
  auto busy = [&](std::string_view path) {
    RawConn conn(server.port());
    RawResponse res;
    return conn.Send(request(path)) && conn.Read(res) &&
           res.status_line == "HTTP/1.1 503 Service Unavailable" && res.body == "server busy\n" &&
           conn.WaitClosed();
  };

  // 8 MiB reserved by a handler still building: 16 MiB more do not fit.
  RawConn building(server.port());
  ASSERT_TRUE(building.Send(request("/reserve")));
  // A handler that waits at the gate has already made its reservation, so the next request is sure
  // to meet it.
  gate.WaitForWaiters(1);
  EXPECT_TRUE(busy("/big"));
  gate.Open();
  RawResponse res;
  ASSERT_TRUE(building.Read(res));
  EXPECT_EQ(res.body.size(), 8 * kMiB);

  // 16 MiB unread: a reservation of 8 MiB is refused before the handler builds anything, and an
  // answer of 1 MiB in an allocation of 12 MiB does not fit either.
  std::unique_ptr<RawConn> slow;
  // The first answer's 8 MiB may still be counted for a moment after the client has read it, and 8
  // + 16 would be refused. A refusal also sends bytes, so the status line is checked before the
  // connection is kept as the slow one.
  ASSERT_TRUE(Eventually([&] {  // once the first answer's bytes are given back
    slow = std::make_unique<RawConn>(server.port());
    return slow->Send(request("/big")) && slow->ReadSome() &&
           slow->pending().starts_with("HTTP/1.1 200");
  }));
  EXPECT_TRUE(busy("/reserve"));
  // Still 1, from the first request: the refused one returned before building anything.
  EXPECT_EQ(built.load(), 1);
  EXPECT_TRUE(busy("/roomy"));

  ASSERT_TRUE(slow->Read(res));
  EXPECT_EQ(res.body.size(), 16 * kMiB);
  // With the 16 MiB given back, the same 12 MiB allocation is accepted, so its refusal above was
  // due to the budget and not to its size.
  EXPECT_TRUE(Eventually([&] {
    RawConn next(server.port());
    RawResponse answer;
    return next.Send(request("/roomy")) && next.Read(answer) && answer.body.size() == kMiB;
  }));
}

// Routes marked slow have a pool of their own, so filling it leaves the single ordinary worker
// free.
TEST(ServerTest, SlowHandlersDoNotStarveTheOthers) {
  Router router;
  Gate gate;
  router.Handle(
      "/mine",
      [&](const Request&) {
        gate.Wait();
        return Response{200, {}, "mined"};
      },
      RouteOptions{.slow = true});
  router.Handle("/health", [](const Request&) { return Response{200, {}, "ok"}; });
  ServerOptions options;
  options.worker_threads = 1;
  options.slow_threads = 2;
  TestServer server(router, options);

  Client client(10s);
  std::vector<std::thread> miners;
  // Atomic because the client threads may add to it at the same time.
  std::atomic<int> mined{0};
  // One request more than there are slow threads, so one has to queue and must still be answered
  // in the end.
  for (int i = 0; i < 3; ++i) {
    miners.emplace_back([&] {
      auto res = client.Get(server.Url("/mine"), 64);
      if (res.ok() && res->body == "mined") ++mined;
    });
  }
  gate.WaitForWaiters(2);  // both slow threads are busy, the third request queues
  // Sent while the gate is still closed, so the answer cannot have come from a slow thread that
  // was set free.
  auto res = Client(5s).Get(server.Url("/health"), 64);
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->body, "ok");
  gate.Open();
  // The joins come before the count is read, so that each client thread has finished with its
  // answer.
  for (auto& t : miners) t.join();
  EXPECT_EQ(mined.load(), 3);
}

// With the only worker held at the gate, an answer can come only from the I/O thread itself.
TEST(ServerTest, IoThreadRoutesAnswerWhileEveryWorkerIsHeld) {
  Router router;
  Gate gate;
  router.Handle("/held", [&](const Request&) {
    gate.Wait();
    return Response{200, {}, "held"};
  });
  // A body prepared once and shared by every answer, labelled by sniffing like any other.
  auto shared = std::make_shared<const std::string>("{\"shared\":true}\n");
  router.Handle(
      "/view",
      [&](const Request&) {
        Response res;
        // The body stays empty and the answer points at the shared text, so no copy is made in the
        // handler.
        res.shared_body = shared;
        return res;
      },
      RouteOptions{.on_io_thread = true});
  ServerOptions options;
  options.worker_threads = 1;
  // A single I/O thread, so the view is also served by the same thread that read the held request.
  options.io_threads = 1;
  TestServer server(router, options);

  RawConn held(server.port());
  ASSERT_TRUE(held.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n"));
  gate.WaitForWaiters(1);  // the only worker is taken
  RawConn conn(server.port());
  RawResponse res;
  std::string raw;
  ASSERT_TRUE(conn.Send("GET /view HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(conn.Read(res, false, &raw));
  EXPECT_EQ(res.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(res.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.Header("content-length"), std::to_string(shared->size()));
  EXPECT_EQ(res.body, *shared);
  EXPECT_THAT(raw, EndsWith("\r\n\r\n" + *shared));
  ASSERT_TRUE(conn.Send("HEAD /view HTTP/1.1\r\nHost: x\r\n\r\n"));
  // HEAD must leave out a shared body as it does an ordinary one, while still announcing its
  // length.
  ASSERT_TRUE(conn.Read(res, true, &raw));
  EXPECT_EQ(res.Header("content-length"), std::to_string(shared->size()));
  EXPECT_THAT(raw, EndsWith("\r\n\r\n"));
  // No stray body bytes came after the blank line.
  EXPECT_EQ(conn.pending(), "");

  gate.Open();
  ASSERT_TRUE(held.Read(res));
  EXPECT_EQ(res.body, "held");
}

// An answer with a stream has no length known in advance, so its end is marked by closing the
// connection.
TEST(ServerTest, EventStreamIsWrittenAsItComesUntilItEnds) {
  // Carries the stream from the handler's thread to the test, which goes on pushing after the
  // handler has returned. A promise can be set only once, so the test sends a single request.
  std::promise<std::shared_ptr<EventStream>> opened;
  Router router;
  router.Handle("/events", [&opened](const Request&) {
    Response res;
    res.SetHeader("Content-Type", "text/event-stream");
    res.stream = std::make_shared<EventStream>(1024);
    // Pushed before the answer is even returned: text queued this early must still reach the
    // client, after the header.
    res.stream->Push("first\n");
    opened.set_value(res.stream);
    return res;
  });
  TestServer server(router);
  RawConn conn(server.port());
  ASSERT_TRUE(conn.Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Blocks until the handler has run and handed over its stream.
  std::shared_ptr<EventStream> stream = opened.get_future().get();
  RawResponse head;
  // Returns with the header while the stream is still open; the events are then looked for in the
  // pending bytes.
  ASSERT_TRUE(conn.Read(head));
  EXPECT_EQ(head.status_line, "HTTP/1.1 200 OK");
  EXPECT_FALSE(head.Has("content-length"));  // the body ends with the connection
  EXPECT_EQ(head.Header("connection"), "close");
  EXPECT_EQ(head.Header("content-type"), "text/event-stream");
  // An event may arrive in pieces, or together with others, so the whole buffer is searched after
  // each read. A failed read ends the wait with false.
  auto wait_for = [&conn](std::string_view text) {
    while (conn.pending().find(text) == std::string::npos) {
      if (!conn.ReadSome()) return false;
    }
    return true;
  };
  ASSERT_TRUE(wait_for("first\n"));
  EXPECT_TRUE(stream->Push("second\n"));
  ASSERT_TRUE(wait_for("second\n"));
  stream->Close();
  // Once closed, the stream takes no more text and tells the pusher so.
  EXPECT_FALSE(stream->Push("after the end\n"));
  EXPECT_TRUE(conn.WaitClosed());
}

// Two ways for a stream to end without its pusher closing it: the connection goes away, or more
// text is queued than the bound allows.
TEST(ServerTest, EventStreamEndsWhenTheClientGoesOrFallsBehind) {
  std::promise<std::shared_ptr<EventStream>> opened;
  Router router;
  router.Handle("/events", [&opened](const Request&) {
    Response res;
    res.stream = std::make_shared<EventStream>(64);
    opened.set_value(res.stream);
    return res;
  });
  TestServer server(router);
  std::shared_ptr<EventStream> stream;
  {
    RawConn conn(server.port());
    ASSERT_TRUE(conn.Send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
    stream = opened.get_future().get();
    RawResponse head;
    // The answer has begun before the block ends and the connection closes, so the hang-up comes
    // in the middle of a stream.
    ASSERT_TRUE(conn.Read(head));
  }
  // The client hung up: the stream ends, and the pusher learns it at a later push.
  for (int i = 0; i < 500 && stream->Push("x\n"); ++i) std::this_thread::sleep_for(10ms);
  // The end is final: after one failed push a further one fails too.
  EXPECT_FALSE(stream->Push("x\n"));
  EXPECT_TRUE(stream->Ended());

  // Text beyond the bound ends the stream and drops what was queued.
  EventStream lagging(8);
  // The bound is inclusive: 8 bytes fill a stream of 8 exactly and are taken, and the single byte
  // after them passes it. This stream belongs to no connection, so nothing drains it in between.
  EXPECT_TRUE(lagging.Push("12345678"));
  EXPECT_FALSE(lagging.Push("9"));
  EXPECT_TRUE(lagging.Overflowed());
  EXPECT_TRUE(lagging.Ended());
  EXPECT_EQ(lagging.Take().text, "");
}

// Each failure must name the address as it was given, and the step that failed where there was
// one.
TEST(ServerTest, ListenReportsBadAndBusyAddresses) {
  Router router;
  TestServer first(router);
  ASSERT_TRUE(first.listen_status().ok());
  EXPECT_NE(first.port(), 0);

  Server second(router);
  // The port is taken from the first server, which still listens on it, so binding it again has to
  // fail.
  Status busy = second.Listen("127.0.0.1:" + std::to_string(first.port()));
  ASSERT_FALSE(busy.ok());
  EXPECT_ERROR(busy, "listen tcp 127.0.0.1:" + std::to_string(first.port()) +
                         ": bind: address already in use");

  Server third(router);
  Status bad = third.Listen("nonsense");
  ASSERT_FALSE(bad.ok());
  EXPECT_ERROR(bad, "listen tcp nonsense: missing port in address");
  // A port has 16 bits, so 65535 is the highest that could be bound.
  EXPECT_FALSE(third.Listen("127.0.0.1:99999").ok());
  // Neither Listen succeeded, so Run finds no open acceptor and returns an error at once instead
  // of blocking.
  EXPECT_FALSE(third.Run().ok());  // never listened

  // An empty host means every interface, and port 0 lets the system choose a free port, so the
  // test needs no fixed one.
  Server any(router);
  EXPECT_TRUE(any.Listen(":0").ok());
  Server local(router);
  // A name goes through the resolver, while the numeric addresses above are used directly.
  EXPECT_TRUE(local.Listen("localhost:0").ok());
}

// Uses a Server directly, without the fixture, so that the test itself controls the thread that is
// in Run.
TEST(ServerTest, StopEndsRun) {
  Router router;
  Server server(router);
  ASSERT_TRUE(server.Listen("127.0.0.1:0").ok());
  std::promise<Status> result;
  std::future<Status> returned = result.get_future();
  // Run blocks, so it gets its own thread; the promise brings its status back and lets the wait
  // below have a time limit, which a join cannot have.
  std::thread runner([&] { result.set_value(server.Run()); });
  RawConn conn(server.port());  // an open connection does not hold Run up
  ASSERT_TRUE(conn.ok());
  // It does not matter whether the thread has reached Run yet: a stopped io_context stays stopped,
  // so a run that starts later returns at once.
  server.Stop();
  // Run returns by itself, before anything else could end it.
  const bool ended = returned.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(ended);
  if (!ended) std::abort();  // a Run that never returns would hang the join
  runner.join();
  // Being stopped is the normal end, so the status is Ok and not an error.
  EXPECT_TRUE(returned.get().ok());
}

}  // namespace
}  // namespace norv::http
