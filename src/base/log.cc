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
  line.append(InertText(text));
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

void SetSinkForTest(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace norv::log
