// The backoff of checks of listed addresses.
#include "norvd/check_backoff.h"

#include <algorithm>

namespace norv::norvd {

// Gates checks with two maps under one mutex: endpoints_ holds the wait of each failed endpoint,
// sources_ the failure run of each peer's list. Callers ask MayCheck or ListIgnored first, then
// report the outcome through the Note methods. No timer removes an expired wait: the entry stays
// with its length, so a later failure doubles it instead of starting over.
bool CheckBackoff::MayCheck(const std::string& endpoint) {
  if (endpoint.empty()) return true;
  MutexLock lock(mu_);
  auto it = endpoints_.find(endpoint);
  return it == endpoints_.end() || clock_() >= it->second.until;
}

void CheckBackoff::NoteFailure(const std::string& endpoint) {
  if (endpoint.empty()) return;
  const TimePoint now = clock_();
  MutexLock lock(mu_);
  auto it = endpoints_.find(endpoint);
  if (it == endpoints_.end()) {
    // Only a new endpoint needs room; one already held just has its wait extended.
    if (endpoints_.size() >= kMaxBackoffEndpoints) {
      auto first = std::min_element(endpoints_.begin(), endpoints_.end(), [](auto& a, auto& b) {
        return a.second.until < b.second.until;
      });
      endpoints_.erase(first);
    }
    it = endpoints_.emplace(endpoint, Wait{}).first;
  }
  Wait& w = it->second;
  // Zero marks an entry just made. After 32 minutes the doubled 64 is cut to 60.
  w.length = w.length.count() == 0
                 ? std::chrono::duration_cast<std::chrono::seconds>(kListedCheckFirstWait)
                 : std::min<std::chrono::seconds>(w.length * 2, kListedCheckMaxWait);
  w.until = now + w.length;
}

void CheckBackoff::NoteSuccess(const std::string& endpoint) {
  MutexLock lock(mu_);
  endpoints_.erase(endpoint);
}

bool CheckBackoff::ListIgnored(const std::string& source) {
  MutexLock lock(mu_);
  auto it = sources_.find(source);
  return it != sources_.end() && clock_() < it->second.ignored_until;
}

bool CheckBackoff::NoteListChecked(const std::string& source, size_t failed, size_t passed) {
  const TimePoint now = clock_();
  MutexLock lock(mu_);
  // A pass drops the earlier run and any ignoring in force; failures of the same call then open a
  // new run, so 5 failed, then 3 failed with 1 passed, leaves 3.
  if (passed > 0) {
    sources_.erase(source);
    if (failed == 0) return false;
  }
  if (failed == 0) return false;
  if (sources_.size() >= kMaxIgnoredSources && !sources_.contains(source)) {
    // Sources still counting go too, since their ignored_until was never set.
    std::erase_if(sources_, [now](const auto& e) { return e.second.ignored_until <= now; });
    if (sources_.size() >= kMaxIgnoredSources) sources_.erase(sources_.begin());
  }
  Source& src = sources_[source];
  src.failures += failed;
  if (src.failures < kListFailuresToIgnore) return false;
  src.failures = 0;
  src.ignored_until = now + kIgnoredListWait;
  return true;
}

size_t CheckBackoff::EndpointCount() {
  MutexLock lock(mu_);
  return endpoints_.size();
}

}  // namespace norv::norvd
