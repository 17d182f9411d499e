/*
 * Checks query and path decoding, content sniffing, the standard answers and the router, all in
 * memory without a server. The larger tests walk a table of cases and print the input when one
 * fails. Query tests fill in only raw_query and read it back through Request::Query, which covers
 * the splitting and the decoding together. Router tests register their routes on a Router of their
 * own first, then pass hand-made requests to Serve and judge the answer.
 */
#include "http/message.h"

#include <gtest/gtest.h>

#include <string>

#include "http/router.h"

namespace norv::http {
namespace {

// Request::Query gives the same empty string for an absent parameter, an empty value and a skipped
// pair, so the cases that want "" cannot tell these apart.
TEST(QueryTest, DecodesByTheQueryRules) {
  struct Case {
    std::string raw_query;
    std::string name;
    std::string want;
  };
  // In "b=%4&c=1" the split at "&" comes first, so the escape cannot borrow a character from the
  // next pair; "%4" is left too short and the pair is dropped.
  const Case cases[] = {
      {"height=5", "height", "5"},
      {"height=%2B5", "height", "+5"},  // an encoded plus stays a plus
      {"height=+5", "height", " 5"},    // a bare plus is a space
      {"addr=a%20b+c", "addr", "a b c"},
      {"limit=1&limit=2", "limit", "1"},  // the first value counts
      {"other=1", "limit", ""},           // absent reads as empty
      {"limit", "limit", ""},             // no "=": empty value
      {"limit=", "limit", ""},
      {"a=1&&b=2", "b", "2"},     // empty pairs are skipped
      {"b=%zz&b=7", "b", "7"},    // a pair with a bad escape is skipped
      {"b=%4&c=1", "b", ""},      // truncated escape
      {"b=1;c=2&b=3", "b", "3"},  // pairs with ";" are skipped
      {"na%6De=x", "name", "x"},  // names are decoded too
      {"x=%e2%82%ac", "x", "\xe2\x82\xac"},
      {"", "x", ""},
  };
  for (const Case& c : cases) {
    Request req;
    req.raw_query = c.raw_query;
    EXPECT_EQ(req.Query(c.name), c.want) << "query " << c.raw_query;
  }
}

// Checks the errors directly, since DecodeQuery hides them by skipping the pair. The same "+"
// becomes a space in a query and stays a plus in a path, and "%2F" turns into a real slash.
TEST(QueryTest, UnescapeReportsBadEscapes) {
  EXPECT_EQ(*QueryUnescape("a+b%21"), "a b!");
  EXPECT_FALSE(QueryUnescape("%").ok());
  EXPECT_FALSE(QueryUnescape("%g1").ok());
  EXPECT_EQ(*PathUnescape("/a+b%2F"), "/a+b/");
  EXPECT_FALSE(PathUnescape("/%2").ok());
}

// The bodies are std::string and not C strings, because one of them contains a NUL that must reach
// the sniffer; its length is given explicitly for the same reason.
TEST(SniffTest, LabelsBodiesLikeABrowser) {
  struct Case {
    std::string body;
    std::string want;
  };
  const std::string text = "text/plain; charset=utf-8";
  const std::string html = "text/html; charset=utf-8";
  const Case cases[] = {
      {"{\"ok\":true}\n", text},
      {"[1,2,3]", text},
      {"orphan stored", text},
      {"<!DOCTYPE html><html>", html},
      {" \n\t<html>", html},
      {"<HtMl lang=en>", html},
      {"<head>", html},
      {"<script>alert(1)</script>", html},
      {"<body>", html},
      {"<p>x", html},
      {"<!-- c -->", html},
      {"<htmlx>", text},  // a tag must end in a space or ">"
      {"<html", text},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {"\x89PNG\r\n\x1A\n....", "image/png"},
      {"GIF89a...", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {std::string("ab\0cd", 5), "application/octet-stream"},
      {"a\x01", "application/octet-stream"},
      {"tab\tnewline\n\x1b[0m", text},  // ESC (0x1B) occurs in text
      {"\xEF\xBB\xBFhello", text},
      {"", text},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectContentType(c.body), c.want) << c.body;
  // Only the first 512 bytes are judged.
  EXPECT_EQ(DetectContentType(std::string(512, 'a') + std::string(1, '\0')), text);
}

// Header names are looked up in a different case from the one they were set in, to show that case
// does not matter.
TEST(ResponseTest, StandardAnswers) {
  Response err = ErrorResponse(400, "missing height");
  EXPECT_EQ(err.status, 400);
  EXPECT_EQ(err.body, "missing height\n");
  EXPECT_EQ(err.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(err.Header("X-Content-Type-Options"), "nosniff");

  Response not_allowed = MethodNotAllowed("GET");
  EXPECT_EQ(not_allowed.status, 405);
  EXPECT_EQ(not_allowed.body, "method not allowed\n");
  EXPECT_EQ(not_allowed.Header("Allow"), "GET");
  EXPECT_EQ(not_allowed.Header("X-Content-Type-Options"), "nosniff");

  // Takes the overload without a status, which supplies 200.
  Response json = JsonResponse("{}\n");
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.Header("Content-Type"), "application/json");
  EXPECT_EQ(JsonResponse(201, "{}").status, 201);

  json.SetHeader("content-type", "text/plain");
  // A size of 1 proves that the field was replaced: a second field added under the other spelling
  // would make it 2.
  EXPECT_EQ(json.headers.size(), 1u);
  EXPECT_EQ(json.Header("Content-Type"), "text/plain");
}

TEST(ResponseTest, StatusTextIsTheStandardPhrase) {
  EXPECT_EQ(StatusText(400), "Bad Request");
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(500), "Internal Server Error");
  // The two empty results come from different checks: 799 is within 100 to 999 but has no phrase,
  // and 42 is out of range.
  EXPECT_EQ(StatusText(799), "");
  EXPECT_EQ(StatusText(42), "");
}

// Covers the three kinds of route: one method, a list of methods, and no list at all, where DELETE
// reaches the handler.
TEST(RouterTest, ARouteAnswersOnlyItsMethodsUnlessItNamesNone) {
  Router router;
  int ran = 0;
  // The router stores copies of this lambda, but each copy refers to the same `ran`, so one
  // counter serves all three routes and must outlive the calls to Serve.
  auto counted = [&ran](const Request&) {
    ++ran;
    return Response{200, {}, "ran"};
  };
  router.Handle("/get", counted, RouteOptions{.methods = "GET"});
  router.Handle("/both", counted, RouteOptions{.methods = "GET, POST"});
  router.Handle("/any", counted);
  struct Case {
    const char* path;
    const char* method;
    int status;
    const char* allow;
  };
  // The method "get" is refused because methods compare with case. "POST" on "/both" shows that
  // the space after the comma in the list is skipped, and a 405 repeats the list as registered.
  const Case cases[] = {
      {"/get", "GET", 200, ""},   {"/get", "POST", 405, "GET"},       {"/get", "get", 405, "GET"},
      {"/both", "POST", 200, ""}, {"/both", "PUT", 405, "GET, POST"}, {"/any", "DELETE", 200, ""},
  };
  for (const Case& c : cases) {
    Request req;
    req.path = c.path;
    req.method = c.method;
    // The counter runs on across cases, so each case looks only at its own difference: 1 when the
    // handler answered, 0 when it was refused.
    const int before = ran;
    Response res = router.Serve(req);
    EXPECT_EQ(res.status, c.status) << c.path << " " << c.method;
    EXPECT_EQ(res.Header("Allow"), c.allow) << c.path << " " << c.method;
    EXPECT_EQ(ran - before, c.status == 200 ? 1 : 0) << "the handler ran for a refused method";
  }
}

TEST(RouterTest, ExactSubtreeAndLongestMatch) {
  Router router;
  auto answer = [](std::string text) {
    // Captures the text by value, since the parameter is gone by the time the route is called.
    return [text](const Request&) { return Response{200, {}, text}; };
  };
  router.Handle("/help", answer("help"));
  router.Handle("/explorer", answer("explorer"));
  router.Handle("/explorer/", answer("explorer-tree"));
  router.Handle("/explorer/assets/", answer("assets-tree"));
  router.Handle("/mempool", answer("mempool"));
  router.Handle("/mempool/raw", answer("raw"));

  struct Case {
    std::string path;
    std::string want;  // empty: 404
  };
  // "/explorer/assets" lacks the slash that its subtree pattern ends in, so the shorter
  // "/explorer/" answers it. "/" and the empty path find nothing, because no route is registered
  // for the root.
  const Case cases[] = {
      {"/help", "help"},
      {"/help/", ""},  // exact paths take no trailing slash
      {"/helpx", ""},
      {"/explorer", "explorer"},
      {"/explorer/", "explorer-tree"},
      {"/explorer/block/12", "explorer-tree"},
      {"/explorer/assets", "explorer-tree"},
      {"/explorer/assets/app.js", "assets-tree"},
      {"/mempool/raw", "raw"},
      {"/mempool/raw/", ""},
      {"/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // No method is set: these routes list none, so the method is not looked at.
    Request req;
    req.path = c.path;
    Response res = router.Serve(req);
    if (c.want.empty()) {
      EXPECT_EQ(res.status, 404) << c.path;
      EXPECT_EQ(res.body, "404 page not found\n") << c.path;
      EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
    } else {
      EXPECT_EQ(res.body, c.want) << c.path;
    }
  }
}

}  // namespace
}  // namespace norv::http
