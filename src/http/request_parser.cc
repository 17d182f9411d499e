// The split of a request target into path and query.
#include "http/request_parser.h"

#include <utility>

#include "http/message.h"

namespace norv::http {

// `path` is written only on success, but `raw_query` may already be set when the result is false.
bool SplitTarget(std::string_view target, std::string& path, std::string& raw_query) {
  // The fragment goes first, so that a "?" inside it starts no query: "/p#frag?x" has the path
  // "/p" and no query.
  if (size_t hash = target.find('#'); hash != std::string_view::npos)
    target = target.substr(0, hash);
  std::string_view raw_path = target;
  if (size_t q = target.find('?'); q != std::string_view::npos) {
    raw_path = target.substr(0, q);
    raw_query = std::string(target.substr(q + 1));
  }
  if (raw_path.empty() || raw_path.front() != '/') {
    size_t scheme = raw_path.find("://");
    if (scheme == std::string_view::npos) return false;
    size_t slash = raw_path.find('/', scheme + 3);
    raw_path = slash == std::string_view::npos ? std::string_view("/") : raw_path.substr(slash);
  }
  // Decoding comes after the split, so "%3F" in a path becomes a "?" that belongs to the path.
  auto decoded = PathUnescape(raw_path);
  if (!decoded.ok()) return false;
  path = std::move(*decoded);
  return true;
}

}  // namespace norv::http
