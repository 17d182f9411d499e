#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/strings.h"

namespace norv::log {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mu;
  return mu;
}

std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

}  // namespace

std::string Prefix(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

void Line(std::string_view text) {
  // A text that already ends in a line feed (a peer's error body, say) still makes one line.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string line = Prefix(static_cast<int64_t>(std::time(nullptr)));
  // Values in a line may come from peers and requests: none may start a line of its own or reach
  // the terminal as a control sequence.
  line.append(InertExcerpt(text, kMaxLineText));
  std::lock_guard lock(SinkMutex());
  if (auto& sink = Sink()) {
    sink(line);
    return;
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void FatalLine(std::string_view text) {
  Line(text);
  std::fflush(stderr);
  std::_Exit(1);
}

Limiter::Limiter(Clock clock, std::chrono::seconds period, size_t burst, size_t max_keys)
    : clock_(std::move(clock)), period_(period), burst_(burst), max_keys_(max_keys) {}

bool Limiter::Admit(std::string_view key, size_t* held) {
  const TimePoint now = clock_();
  std::lock_guard lock(mu_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) {
    if (entries_.size() >= max_keys_) {
      std::erase_if(entries_, [&](const auto& e) { return now - e.second.start >= period_; });
      if (entries_.size() >= max_keys_) entries_.clear();
    }
    it = entries_.emplace(std::string(key), Entry{now, 0, 0}).first;
  }
  Entry& e = it->second;
  if (now - e.start >= period_) {
    e.start = now;
    e.written = 0;
  }
  if (e.written >= burst_) {
    ++e.held;
    return false;
  }
  ++e.written;
  *held = e.held;
  e.held = 0;
  return true;
}

void Limiter::Write(std::string text, size_t held) {
  if (held > 0) {
    text += fmt::format(" ({} similar line{} left out)", held, held == 1 ? "" : "s");
  }
  log::Line(text);
}

Limiter& Peers() {
  static Limiter limiter;
  return limiter;
}

void SetSinkForTest(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace norv::log
