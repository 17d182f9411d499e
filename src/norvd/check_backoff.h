// How often addresses heard from peers are checked: each endpoint at most once per window that
// doubles with every failed check, and a peer whose lists keep naming addresses that fail has its
// lists ignored for a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "base/clock.h"
#include "base/thread_annotations.h"

namespace norv::norvd {

// The first wait after a failed check of a listed address, doubled after each further failure.
inline constexpr auto kListedCheckFirstWait = std::chrono::minutes(1);
inline constexpr auto kListedCheckMaxWait = std::chrono::hours(1);
// Endpoints whose failures are remembered; past it the one whose wait ends first is forgotten.
inline constexpr size_t kMaxBackoffEndpoints = 4096;
// A peer whose listed addresses failed this many checks in a row (over any number of its lists)
// has its lists ignored for kIgnoredListWait.
inline constexpr size_t kListFailuresToIgnore = 8;
inline constexpr auto kIgnoredListWait = std::chrono::minutes(10);
// Most sources followed at once.
inline constexpr size_t kMaxIgnoredSources = 1024;

// Thread safety: every method may be called from any thread; mu_ is a leaf.
class CheckBackoff {
 public:
  explicit CheckBackoff(Clock clock) : clock_(std::move(clock)) {}

  // True when the endpoint ("host:port") may be checked now: it has not failed, or its wait is
  // over. An empty endpoint is always allowed (its check fails at once without a request).
  bool MayCheck(const std::string& endpoint) EXCLUDES(mu_);
  // A check of the endpoint failed: no other for kListedCheckFirstWait, then twice as long after
  // each further failure, up to kListedCheckMaxWait.
  void NoteFailure(const std::string& endpoint) EXCLUDES(mu_);
  // A check passed: the endpoint's failures are forgotten.
  void NoteSuccess(const std::string& endpoint) EXCLUDES(mu_);

  // True while the lists of `source` (a peer's base URL) are ignored.
  bool ListIgnored(const std::string& source) EXCLUDES(mu_);
  // Notes how one pass over the source's list went: a passed check ends its run of failures; once
  // the run reaches kListFailuresToIgnore its lists are ignored for kIgnoredListWait (and the run
  // starts over). Returns true when that began now.
  bool NoteListChecked(const std::string& source, size_t failed, size_t passed) EXCLUDES(mu_);

  size_t EndpointCount() EXCLUDES(mu_);

 private:
  struct Wait {
    TimePoint until;
    std::chrono::seconds length{0};
  };
  const Clock clock_;
  Mutex mu_;
  std::map<std::string, Wait> endpoints_ GUARDED_BY(mu_);
  struct Source {
    size_t failures = 0;  // checks failed in a row
    TimePoint ignored_until;
  };
  std::map<std::string, Source> sources_ GUARDED_BY(mu_);
};

}  // namespace norv::norvd
