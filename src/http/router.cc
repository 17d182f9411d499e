// Exact and subtree routes.
#include "http/router.h"

#include <cassert>
#include <utility>

namespace norv::http {

void Router::Handle(std::string pattern, Handler handler, RouteOptions options) {
  assert(!pattern.empty() && pattern.front() == '/');
  assert(!(options.slow && options.on_io_thread));
  // The last character alone decides the kind of route, so "/explorer" and "/explorer/" go to
  // different tables and can both be registered.
  auto& table = pattern.back() == '/' ? subtree_ : exact_;
  assert(!table.contains(pattern));
  // The key is a separate copy because `pattern` itself is moved into the Route within the same
  // call.
  std::string key = pattern;
  // Counted over both tables before the insertion. As each pattern is new and none is ever
  // removed, the indexes run 0, 1, 2 without gaps, which Routes relies on.
  size_t index = exact_.size() + subtree_.size();
  table.insert_or_assign(std::move(key),
                         Route{std::move(pattern), std::move(handler), options, index});
}

// Each route goes into the slot of its index, which restores registration order from two tables
// sorted by pattern. The pointers refer to the router's own entries and must not outlive it.
std::vector<const Route*> Router::Routes() const {
  std::vector<const Route*> out(exact_.size() + subtree_.size());
  for (const auto* table : {&exact_, &subtree_}) {
    for (const auto& [pattern, route] : *table) out[route.index] = &route;
  }
  return out;
}

const Route* Router::Find(std::string_view path) const {
  if (auto it = exact_.find(path); it != exact_.end()) return &it->second;
  // Every subtree pattern that matches is a prefix of the path; try them from the longest.
  for (size_t len = path.size(); len > 0; --len) {
    // Only prefixes that end in "/" can be subtree patterns. "/explorer/block/12" tries
    // "/explorer/block/", then "/explorer/", then "/".
    if (path[len - 1] != '/') continue;
    if (auto it = subtree_.find(path.substr(0, len)); it != subtree_.end()) return &it->second;
  }
  return nullptr;
}

Response Route::Answer(const Request& request) const {
  if (!options.methods.empty()) {
    bool allowed = false;
    // For "GET, POST" and a PUT request this compares "GET", then "POST" without its leading
    // space, then runs out and answers 405. The comparison is exact, case included.
    for (std::string_view rest = options.methods; !rest.empty() && !allowed;) {
      const size_t comma = rest.find(',');
      std::string_view m = rest.substr(0, comma);
      while (!m.empty() && m.front() == ' ') m.remove_prefix(1);
      allowed = m == request.method;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (!allowed) return MethodNotAllowed(options.methods);
  }
  return handler(request);
}

Response Router::Serve(const Request& request) const {
  const Route* route = Find(request.path);
  // Serve answers 404 for an unknown path before any method is looked at, so a 405 always means
  // that the path exists.
  if (route == nullptr) return NotFound();
  return route->Answer(request);
}

Response NotFound() { return ErrorResponse(404, "404 page not found"); }

}  // namespace norv::http
