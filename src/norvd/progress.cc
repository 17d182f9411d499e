/*
 * Turns height samples and peer heads into a catch-up report. ProgressLoop feeds Sample once per
 * tick, and Report divides the growth since the oldest usable sample by the time passed, then
 * derives the time left from that rate. Samples and peer heights share one mutex, while the report
 * is a plain value that can be formatted without it.
 */
#include "norvd/progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/duration.h"
#include "base/json.h"
#include "base/log.h"

namespace norv::norvd {
namespace {

// A fraction as JSON text, to three decimals ("0.5", "12.25", "0").
std::string Fraction(double x) {
  // JSON has no infinity or NaN, so those are written as 0, as are negative values.
  if (!std::isfinite(x) || x < 0) x = 0;
  return fmt::format("{}", std::round(x * 1000) / 1000);
}

}  // namespace

std::string SyncReport::Json() const {
  json::Writer w;
  w.BeginObject().Key("best_peer_height").Uint(best_peer_height);
  w.Key("blocks_per_second").Raw(Fraction(blocks_per_second));
  w.Key("eta_seconds");
  if (eta_seconds) {
    w.Raw(Fraction(*eta_seconds));
  } else {
    w.Null();
  }
  w.Key("height").Uint(height).Key("progress").Raw(Fraction(progress));
  w.Key("syncing").Bool(syncing).EndObject();
  return w.Take();
}

std::string SyncReport::LogLine() const {
  std::string left = "time left unknown";
  if (eta_seconds) {
    // Rounds up, so 0.2 seconds left reads as 1 second and not as 0.
    auto whole = std::chrono::seconds(static_cast<int64_t>(std::ceil(*eta_seconds)));
    left = fmt::format("about {} left", FormatDuration(whole));
  }
  return fmt::format("[sync] catching up: height {} of {} ({:.1f}%), {:.1f} blocks/s, {}", height,
                     best_peer_height, progress * 100, blocks_per_second, left);
}

void SyncProgress::NotePeerHeight(const std::string& peer, uint64_t height) {
  MutexLock lock(mu_);
  peer_heights_[peer] = height;
}

void SyncProgress::ForgetPeer(const std::string& peer) {
  MutexLock lock(mu_);
  peer_heights_.erase(peer);
}

void SyncProgress::Sample(uint64_t height) {
  TimePoint now = clock_();
  MutexLock lock(mu_);
  // A clock set back starts the window afresh.
  if (!samples_.empty() && samples_.back().first > now) samples_.clear();
  samples_.emplace_back(now, height);
  // A sample exactly 10 seconds old stays, and the newest is never dropped.
  while (samples_.size() > 1 && now - samples_.front().first > kProgressWindow) {
    samples_.pop_front();
  }
}

SyncReport SyncProgress::Report(uint64_t height) {
  TimePoint now = clock_();
  SyncReport r;
  r.height = height;
  MutexLock lock(mu_);
  for (const auto& [peer, h] : peer_heights_) r.best_peer_height = std::max(r.best_peer_height, h);
  r.syncing = r.best_peer_height > height;
  // The oldest sample within the window against the height now.
  for (const auto& [t, h] : samples_) {
    // Checks the age again, since time may have passed since the last Sample; a sample taken at
    // this very instant gives no interval to divide by.
    if (now - t > kProgressWindow || now <= t) continue;
    double seconds = std::chrono::duration<double>(now - t).count();
    // Under half a second the rate stays 0. The height test also keeps the unsigned subtraction
    // from wrapping when the node's height has dropped.
    if (seconds >= 0.5 && height > h)
      r.blocks_per_second = static_cast<double>(height - h) / seconds;
    break;
  }
  // In step, progress keeps its default of 1, and the division below is not reached with a best
  // height of 0.
  if (!r.syncing) {
    r.eta_seconds = 0;
    return r;
  }
  r.progress = static_cast<double>(height) / static_cast<double>(r.best_peer_height);
  if (r.blocks_per_second > 0) {
    r.eta_seconds = static_cast<double>(r.best_peer_height - height) / r.blocks_per_second;
  }
  return r;
}

void ProgressLoop(SyncProgress& progress, const std::function<uint64_t()>& height,
                  const Stopper& stop) {
  // 5 s / 1 s = 5, so every fifth tick may log.
  constexpr int kSamplesPerLine = kProgressLogInterval / kProgressSampleInterval;
  bool behind_before = false;
  for (int tick = 1;; ++tick) {
    if (stop.WaitFor(kProgressSampleInterval)) return;
    uint64_t h = height();
    progress.Sample(h);
    if (tick % kSamplesPerLine != 0) continue;
    SyncReport r = progress.Report(h);
    // Needs two checks in a row behind, so the earliest line comes at tick 10.
    if (r.syncing && behind_before) log::Logf("{}", r.LogLine());
    behind_before = r.syncing;
  }
}

}  // namespace norv::norvd
