// The one writer of the state file. The file is derived (opening a chain rebuilds the state from
// the blocks), so a change hands the text of its state over and goes on: the writing and its
// syncs happen on this part's own thread, never under the chain's lock.
//
// Invariants: at most one write at a time; a write always takes the newest text handed over (a
// text that was replaced before its turn is never written); every text handed over before Flush
// was called is written, or superseded by a later one that is, when Flush returns; the destructor
// writes what is pending before it stops.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "base/thread_annotations.h"

namespace norv::chain {

class StateWriter {
 public:
  // Writes one text (the caller's file operations: temporary file, sync, rename, directory sync).
  using Write = std::function<Status(const std::string& text)>;

  StateWriter();
  ~StateWriter();
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  // Hands over the newest text and how to write it; a text still waiting is dropped for it.
  void Post(std::shared_ptr<const std::string> text, Write write) EXCLUDES(mu_);
  // Waits until everything handed over so far is written; the status of the last write.
  Status Flush() EXCLUDES(mu_);
  // Writes made and failed since the start (a failed write is retried with the next text).
  uint64_t Written() const EXCLUDES(mu_);
  uint64_t Failed() const EXCLUDES(mu_);

 private:
  void Run();

  mutable Mutex mu_;
  std::condition_variable_any wake_;  // work for the thread, or a stop
  std::condition_variable_any done_;  // a write ended
  std::shared_ptr<const std::string> text_ GUARDED_BY(mu_);
  Write write_ GUARDED_BY(mu_);
  uint64_t posted_ GUARDED_BY(mu_) = 0;  // texts handed over
  uint64_t settled_ GUARDED_BY(mu_) = 0;  // of those, the newest one written or tried
  uint64_t written_ GUARDED_BY(mu_) = 0;
  uint64_t failed_ GUARDED_BY(mu_) = 0;
  Status last_ GUARDED_BY(mu_) = Ok();
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;  // last: started once the fields above are made
};

}  // namespace norv::chain
