// Tests of reading a request: the split of its target, and the parser's refusal of a header field
// too long for Beast's table.
#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <string>

namespace norv::http {
namespace {

// `path` and `query` are new for each target, because SplitTarget leaves the query untouched when
// there is no "?" and an old value would show through.
TEST(RequestParserTest, SplitTargetIntoPathAndQuery) {
  struct Case {
    const char* target;
    const char* path;
    const char* query;
  };
  const Case good[] = {
      {"/", "/", ""},
      {"/blocks?limit=5&x=%20", "/blocks", "limit=5&x=%20"},
      {"/a%20b/c+d", "/a b/c+d", ""},
      {"/p#frag?not=query", "/p", ""},
      {"/p?q#frag", "/p", "q"},
      {"/p?", "/p", ""},
      {"http://host:8080/tx/ab?full=1", "/tx/ab", "full=1"},
      {"http://host", "/", ""},
      {"http://host?x", "/", "x"},
  };
  for (const auto& [target, want_path, want_query] : good) {
    std::string path;
    std::string query;
    ASSERT_TRUE(SplitTarget(target, path, query)) << target;
    EXPECT_EQ(path, want_path) << target;
    EXPECT_EQ(query, want_query) << target;
  }
  // The first four have neither a leading "/" nor a "://". The others have a valid form and fail
  // only when the path is decoded.
  for (const char* bad : {"", "*", "blocks", "host/p", "/%zz", "/a%2", "http://host/%g0"}) {
    std::string path;
    std::string query;
    EXPECT_FALSE(SplitTarget(bad, path, query)) << bad;
  }
}

// Tries both sides of the limit: a value of 65533 bytes is stored, and one of 65534 is refused
// with an error code instead of an exception.
TEST(RequestParserTest, FieldTooLongForTheTableIsAHeaderLimit) {
  auto parse = [](size_t value_size) {
    RequestParser parser;
    // Raises the limit on the whole header to 1 MiB; Beast's default is far smaller and would
    // refuse both requests before the field check mattered.
    parser.header_limit(1 << 20);
    std::string request =
        "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(value_size, 'a') + "\r\n\r\n";
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(request), ec);
    return ec;
  };
  EXPECT_FALSE(parse(0xFFFF - 2));
  EXPECT_EQ(parse(0xFFFF - 1), boost::beast::http::error::header_limit);
}

}  // namespace
}  // namespace norv::http
