// Fetching a run of blocks ahead of their use: a few lanes (threads, each with its own
// connection) fetch the heights of a range in turn, at most `window` heights ahead of the one the
// consumer takes next, and the consumer takes them in height order. While it posts one block, the
// next ones are on their way and their signatures already checked.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/thread_annotations.h"
#include "core/types.h"

namespace norv::norvd {

// A block as a peer sent it: its text (what gets posted on) and its decoding.
struct FetchedBlock {
  std::string text;
  core::Block block;
};

class FetchAhead {
 public:
  // Fetches height h on lane `lane` (0 .. lanes - 1); a lane's calls come one after another.
  using Fetch = std::function<Result<FetchedBlock>(uint64_t h, size_t lane)>;

  // Starts `lanes` threads over the heights from .. to (inclusive; none when from > to).
  FetchAhead(uint64_t from, uint64_t to, size_t lanes, size_t window, Fetch fetch);
  // Stops the lanes (a fetch under way runs to its end) and waits for them.
  ~FetchAhead();
  FetchAhead(const FetchAhead&) = delete;
  FetchAhead& operator=(const FetchAhead&) = delete;

  // The next height's block, or its fetch's error; waits for it. REQUIRES: a height is left.
  Result<FetchedBlock> Next() EXCLUDES(mu_);

 private:
  void Lane(size_t lane) EXCLUDES(mu_);

  const uint64_t to_;
  const size_t window_;
  const Fetch fetch_;
  Mutex mu_;
  std::condition_variable_any changed_;
  std::map<uint64_t, Result<FetchedBlock>> ready_ GUARDED_BY(mu_);
  uint64_t next_ GUARDED_BY(mu_);   // the height the consumer takes next
  uint64_t claim_ GUARDED_BY(mu_);  // the height the next free lane fetches
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> lanes_;  // last: started once the fields above are made
};

}  // namespace norv::norvd
