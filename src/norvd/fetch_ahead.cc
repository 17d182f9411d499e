/*
 * Fetches a range of blocks on several threads but hands them out in height order. Lanes claim
 * heights and put results, failures included, in ready_; Next takes them one by one, which moves
 * the window and lets lanes claim more.
 */
#include "norvd/fetch_ahead.h"

#include <utility>

namespace norv::norvd {

FetchAhead::FetchAhead(uint64_t from, uint64_t to, size_t lanes, size_t window, Fetch fetch)
    : to_(to), window_(window < 1 ? 1 : window), fetch_(std::move(fetch)), next_(from), claim_(from) {
  // No more lanes than heights: from 5 to 7, four lanes asked start three.
  for (size_t i = 0; i < lanes && from + i <= to; ++i) lanes_.emplace_back([this, i] { Lane(i); });
}

FetchAhead::~FetchAhead() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& t : lanes_) t.join();
}

// Call at most once per height in the range: past `to` nothing arrives and the wait never ends.
Result<FetchedBlock> FetchAhead::Next() {
  MutexLock lock(mu_);
  const uint64_t h = next_;
  changed_.wait(mu_, [&]() NO_THREAD_SAFETY_ANALYSIS { return ready_.count(h) != 0; });
  auto it = ready_.find(h);
  Result<FetchedBlock> got = std::move(it->second);
  ready_.erase(it);
  ++next_;
  changed_.notify_all();  // the window moved on
  return got;
}

void FetchAhead::Lane(size_t lane) {
  for (;;) {
    uint64_t h;
    {
      MutexLock lock(mu_);
      changed_.wait(mu_, [this]() NO_THREAD_SAFETY_ANALYSIS {
        // With next_ 10 and a window of 4, heights 10 to 13 may be claimed; 14 waits for Next.
        return stopping_ || claim_ > to_ || claim_ < next_ + window_;
      });
      if (stopping_ || claim_ > to_) return;
      h = claim_++;
    }
    Result<FetchedBlock> got = fetch_(h, lane);
    {
      MutexLock lock(mu_);
      ready_.emplace(h, std::move(got));
    }
    changed_.notify_all();
  }
}

}  // namespace norv::norvd
