// Reading a request: the Beast parser the server reads headers and bodies with, and the split of
// the request target into path and query. Internal to the server.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace norv::http {

// Beast stores each header field with 16-bit offsets and throws on a longer one, out of the I/O
// thread. This parser refuses such a field as an oversized header instead.
class RequestParser : public boost::beast::http::request_parser<boost::beast::http::string_body> {
 private:
  static constexpr size_t kMaxFieldPart = 0xFFFF - 2;

  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::beast::error_code& ec) override {
    if (name_string.size() > kMaxFieldPart || value.size() > kMaxFieldPart) {
      ec = boost::beast::http::error::header_limit;
      return;
    }
    get().insert(name, name_string, value);
  }
};

// Splits the request target into its decoded path and raw query (`raw_query` is left as it is
// when the target has no "?"). Accepts origin form ("/p?q") and absolute form ("http://host/p?q");
// a fragment is dropped. False for any other form or a bad escape in the path.
bool SplitTarget(std::string_view target, std::string& path, std::string& raw_query);

}  // namespace norv::http
