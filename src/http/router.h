// The request router: which handler answers which path, with each route's body limit and the
// pool it runs on.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace norv::http {

using Handler = std::function<Response(const Request&)>;

inline constexpr size_t kDefaultBodyLimit = size_t{1} << 20;  // 1 MiB

struct RouteOptions {
  // Largest request body accepted; a larger one is answered 400 before the handler runs.
  size_t body_limit = kDefaultBodyLimit;
  // The handler may wait long (mining, contacting peers): it runs on the server's separate slow
  // pool so that it never holds up the others.
  bool slow = false;
  // The handler never waits: it reads only what is published whole and never changed afterwards
  // (no lock that a writer holds, no file, no network) and does little work. It runs on the I/O
  // thread that read the request, with no hand-off to a worker. Not together with `slow`.
  bool on_io_thread = false;
  // The methods the route answers, as an Allow header lists them ("GET", "POST"): any other is
  // answered 405 "method not allowed" with that Allow header, and the handler does not run (a
  // HEAD request counts as GET). Empty: every method reaches the handler, which decides.
  std::string_view methods = {};
};

struct Route {
  std::string pattern;
  Handler handler;
  RouteOptions options;
  size_t index = 0;  // registration order, from 0: for per-route tables kept beside the router

  // The route's answer to the request: 405 for a method it does not answer, else the handler's.
  Response Answer(const Request& request) const;
};

// Maps request paths to routes. A pattern that ends in "/" is a subtree pattern and matches
// every path that begins with it; any other pattern matches only the identical path. An exact
// match wins; otherwise the longest matching subtree pattern.
//
// Thread safety: register every route before the router is handed to a server. From then on it
// is only read, and Find and Serve may be called from any number of threads.
class Router {
 public:
  // Registers `handler` under `pattern`.
  // REQUIRES: `pattern` begins with "/" and is not registered yet; not both `slow` and
  // `on_io_thread`.
  void Handle(std::string pattern, Handler handler, RouteOptions options = {});

  // The route for `path`, or nullptr when none matches.
  const Route* Find(std::string_view path) const;

  // Answers with the route for request.path (Route::Answer), or 404 "404 page not found" in the
  // error form. Body limits are the server's business and are not checked here.
  Response Serve(const Request& request) const;

  // Every route, by index.
  std::vector<const Route*> Routes() const;

 private:
  std::map<std::string, Route, std::less<>> exact_;
  std::map<std::string, Route, std::less<>> subtree_;
};

// The answer for a path that no route matches.
Response NotFound();

}  // namespace norv::http
