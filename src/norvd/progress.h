// How far this node is behind its peers while it catches up: the heights its peers' heads report,
// the node's own height sampled once a second, and from those a rate and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>

#include "base/stopper.h"
#include <map>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/thread_annotations.h"

namespace norv::norvd {

// The rate is taken over the samples of the last 10 seconds.
inline constexpr auto kProgressWindow = std::chrono::seconds(10);
inline constexpr auto kProgressSampleInterval = std::chrono::seconds(1);
// While catching up, one progress line every 5 seconds.
inline constexpr auto kProgressLogInterval = std::chrono::seconds(5);

struct SyncReport {
  uint64_t height = 0;                // this node's
  uint64_t best_peer_height = 0;      // the highest head a peer in the book reports; 0 with none
  bool syncing = false;               // a peer reports a higher head than this node's
  double progress = 1;                // height / best_peer_height while syncing, else 1
  double blocks_per_second = 0;       // the node's own height's growth over the last 10 seconds
  std::optional<double> eta_seconds;  // blocks left / rate; 0 when in step; none at rate 0

  // {"best_peer_height","blocks_per_second","eta_seconds" (null when unknown),"height",
  // "progress","syncing"}; fractions to three decimals.
  std::string Json() const;
  // "[sync] catching up: height %d of %d (%.1f%%), %.1f blocks/s, about %s left" (or "time left
  // unknown" at rate 0).
  std::string LogLine() const;
};

// Thread-safe: synchronisation tasks report, the sampling loop samples, handlers read.
class SyncProgress {
 public:
  SyncProgress() : SyncProgress(SystemClock()) {}
  explicit SyncProgress(Clock clock) : clock_(std::move(clock)) {}

  // A peer's head is at `height` (its task's latest head fetch).
  void NotePeerHeight(const std::string& peer, uint64_t height) EXCLUDES(mu_);
  // The peer's head is no longer known: its fetch failed, or its task ended.
  void ForgetPeer(const std::string& peer) EXCLUDES(mu_);
  // Records this node's height now; samples older than the window are dropped.
  void Sample(uint64_t height) EXCLUDES(mu_);
  // The report for this node at `height` (its height now).
  SyncReport Report(uint64_t height) EXCLUDES(mu_);

 private:
  const Clock clock_;
  Mutex mu_;
  std::map<std::string, uint64_t> peer_heights_ GUARDED_BY(mu_);
  std::deque<std::pair<TimePoint, uint64_t>> samples_ GUARDED_BY(mu_);
};

// Samples `height()` every second and, while the node is catching up (at this check and at the one
// 5 seconds before), logs the report's LogLine every 5 seconds, until `stop`.
void ProgressLoop(SyncProgress& progress, const std::function<uint64_t()>& height,
                  const Stopper& stop);

}  // namespace norv::norvd
