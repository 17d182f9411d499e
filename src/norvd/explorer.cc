// The explorer routes. The page itself lives in src/norvd/explorer/ and is embedded at build time.
#include "norvd/explorer.h"

#include <memory>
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
  // The page is the same for every answer: held once, shared by all of them.
  static const auto page = std::make_shared<const std::string>(ExplorerPage());
  http::Response res;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.SetHeader("Cache-Control", "no-store");
  res.shared_body = page;
  return res;
}

void registerExplorerHandlers(http::Router& router) {
  // Nothing here waits: both run on the I/O threads.
  const http::RouteOptions io{.on_io_thread = true};
  router.Handle("/explorer", HandleExplorerRedirect, io);
  router.Handle(std::string(kExplorerPath), HandleExplorerPage, io);
}

}  // namespace norv::norvd
