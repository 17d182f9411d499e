// The one writer of the state file. The file is derived (opening a chain rebuilds the state from
// the blocks), so a change hands over only the accounts it touched and goes on: bringing the
// file's text up to date, writing it and syncing it happen on this part's own thread, never under
// the chain's lock, and a change costs what it touched, not what the state holds.
//
// Invariants: the writer's text is always that of a state the chain committed, every change
// applied in the order handed over; at most one write at a time, and a write at most every
// kStateWriteSpacing (so that a busy chain's block files do not queue behind a large state file on
// the disk) unless Flush asks; a write takes every change handed over until then; every change
// handed over before Flush was called is written, or its write failed, when Flush returns; the
// destructor writes what is pending before it stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/thread_annotations.h"
#include "chain/state.h"

namespace norv::chain {

inline constexpr auto kStateWriteSpacing = std::chrono::seconds(1);

class StateWriter {
 public:
  // Writes one text (the caller's file operations: temporary file, sync, rename, directory sync).
  using Write = std::function<Status(const std::string& text)>;

  // What a change did to the state: `accounts` holds the accounts of `touched` as they now stand
  // (an account absent from it is absent from the state), or, when `whole`, the whole state.
  struct Change {
    State accounts;
    std::vector<std::string> touched;
    bool whole = false;
  };

  StateWriter();
  ~StateWriter();
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  // The text of the state file as it stands (written by whoever opened the chain): the changes
  // handed over after this apply to it.
  void Start(std::string text) EXCLUDES(mu_);
  // Hands a change over, with how to write the text (the newest one given is used).
  void Post(Change change, Write write) EXCLUDES(mu_);
  // Waits until every change handed over so far is written; the status of the last write.
  Status Flush() EXCLUDES(mu_);
  // Writes made and failed since the start (a failed write is tried again with the next change).
  uint64_t Written() const EXCLUDES(mu_);
  uint64_t Failed() const EXCLUDES(mu_);

 private:
  void Run();
  // The text after `changes`, applied in order to file_.
  Result<std::string> Apply(std::vector<Change> changes);

  mutable Mutex mu_;
  std::condition_variable_any wake_;  // work for the thread, or a stop
  std::condition_variable_any done_;  // a write ended
  std::optional<std::string> start_ GUARDED_BY(mu_);
  std::vector<Change> pending_ GUARDED_BY(mu_);
  Write write_ GUARDED_BY(mu_);
  uint64_t posted_ GUARDED_BY(mu_) = 0;   // changes handed over
  uint64_t settled_ GUARDED_BY(mu_) = 0;  // of those, the ones written or tried
  uint64_t written_ GUARDED_BY(mu_) = 0;
  uint64_t failed_ GUARDED_BY(mu_) = 0;
  Status last_ GUARDED_BY(mu_) = Ok();
  bool stopping_ GUARDED_BY(mu_) = false;
  int flushing_ GUARDED_BY(mu_) = 0;  // callers in Flush: the next write goes at once
  StateFileText file_;  // the writer thread's own (after Start hands it the first text)
  std::thread thread_;  // last: started once the fields above are made
};

}  // namespace norv::chain
