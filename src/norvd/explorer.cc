// The explorer routes. The page itself lives in src/norvd/explorer/ and is embedded at build time.
#include "norvd/explorer.h"

#include <string>

namespace norv::norvd {

namespace {
constexpr std::string_view kExplorerPath = "/explorer/";
}  // namespace

http::Response HandleExplorerRedirect(const http::Request& r) {
  http::Response res;
  res.status = 301;
  res.SetHeader("Location", kExplorerPath);
  if (r.method == "GET") {
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    res.body = "<a href=\"/explorer/\">Moved Permanently</a>.\n\n";
  }
  return res;
}

http::Response HandleExplorerPage(const http::Request& r) {
  if (r.path != kExplorerPath) return http::NotFound();
  if (r.method != "GET" || r.head) return http::MethodNotAllowed("GET");
  http::Response res;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.SetHeader("Cache-Control", "no-store");
  res.body = std::string(ExplorerPage());
  return res;
}

void registerExplorerHandlers(http::Router& router) {
  router.Handle("/explorer", HandleExplorerRedirect);
  router.Handle(std::string(kExplorerPath), HandleExplorerPage);
}

}  // namespace norv::norvd
