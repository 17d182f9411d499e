/*
 * Counts observations in buckets with relaxed atomics and writes metric families as text. A
 * histogram keeps a separate count per bucket, and reading it turns them into the running totals
 * that the writer prints. The writer appends to one string, so the caller's order of calls is the
 * order of the output: a family's header has to come before its samples.
 */
#include "base/metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace norv::metrics {
namespace {

// A value as the format writes floats: integers without a fraction, "+Inf", "-Inf", "NaN".
std::string Number(double v) {
  // NaN and the infinities are handled first because fmt would spell them "nan" and "inf".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", v);
}

// Label values escape backslash, double quote and line feed; help texts backslash and line feed.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

// One slot more than there are bounds takes the values above the last bound. make_unique
// value-initializes the array, so the counts start at zero.
Histogram::Histogram(std::span<const double> bounds)
    : bounds_(bounds.begin(), bounds.end()),
      counts_(std::make_unique<std::atomic<uint64_t>[]>(bounds.size() + 1)) {}

void Histogram::Observe(double value) {
  // lower_bound finds the first bound not below the value. With bounds 1, 2, 5 the value 2 gives
  // index 1, and 7 gives index 3, the slot for +Inf.
  size_t i = std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin();
  counts_[i].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot s;
  s.bounds = bounds_;
  uint64_t running = 0;
  for (size_t i = 0; i <= bounds_.size(); ++i) {
    running += counts_[i].load(std::memory_order_relaxed);
    if (i < bounds_.size()) s.cumulative.push_back(running);
  }
  // The total comes from the same loads as the buckets, so it is never below the last cumulative
  // count, even while other threads observe. The sum is loaded separately and may not match it
  // exactly.
  s.count = running;
  s.sum = sum_.load(std::memory_order_relaxed);
  return s;
}

TextWriter& TextWriter::Family(std::string_view name, std::string_view type,
                               std::string_view help) {
  fmt::format_to(std::back_inserter(out_), "# HELP {} ", name);
  AppendEscaped(out_, help, false);
  fmt::format_to(std::back_inserter(out_), "\n# TYPE {} {}\n", name, type);
  return *this;
}

void TextWriter::Name(std::string_view name, Labels labels, std::string_view extra_label,
                      std::string_view extra_value) {
  out_ += name;
  // Without labels the braces are left out altogether.
  if (labels.size() == 0 && extra_label.empty()) return;
  out_ += '{';
  bool first = true;
  auto label = [&](std::string_view k, std::string_view v) {
    if (!first) out_ += ',';
    first = false;
    out_ += k;
    out_ += "=\"";
    AppendEscaped(out_, v, true);
    out_ += '"';
  };
  for (const auto& [k, v] : labels) label(k, v);
  if (!extra_label.empty()) label(extra_label, extra_value);
  out_ += '}';
}

// Integers have their own overload so that counts above 2^53 are not rounded by a double. A plain
// int argument is ambiguous between the two, so callers pass a uint64_t or a double.
TextWriter& TextWriter::Sample(std::string_view name, Labels labels, uint64_t value) {
  Name(name, labels);
  fmt::format_to(std::back_inserter(out_), " {}\n", value);
  return *this;
}

TextWriter& TextWriter::Sample(std::string_view name, Labels labels, double value) {
  Name(name, labels);
  out_ += ' ';
  out_ += Number(value);
  out_ += '\n';
  return *this;
}

// Expects a snapshot whose cumulative counts are as many as its bounds, as Read makes it. The "le"
// label follows the caller's own labels.
TextWriter& TextWriter::Samples(std::string_view name, Labels labels,
                                const Histogram::Snapshot& h) {
  const std::string bucket = std::string(name) + "_bucket";
  for (size_t i = 0; i < h.bounds.size(); ++i) {
    Name(bucket, labels, "le", Number(h.bounds[i]));
    fmt::format_to(std::back_inserter(out_), " {}\n", h.cumulative[i]);
  }
  Name(bucket, labels, "le", "+Inf");
  fmt::format_to(std::back_inserter(out_), " {}\n", h.count);
  Name(std::string(name) + "_sum", labels);
  out_ += ' ';
  out_ += Number(h.sum);
  out_ += '\n';
  Name(std::string(name) + "_count", labels);
  fmt::format_to(std::back_inserter(out_), " {}\n", h.count);
  return *this;
}

}  // namespace norv::metrics
