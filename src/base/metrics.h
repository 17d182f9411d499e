// Counters, histograms and their text in the Prometheus exposition format (version 0.0.4), for
// the node's /metrics. No registry: each part keeps its own counters and the handler that serves
// them writes each family where it knows the values.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norv::metrics {

// Thread-safe; costs one relaxed atomic add.
class Counter {
 public:
  void Add(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

// Bucket upper bounds for durations in seconds, from half a millisecond to ten seconds.
inline constexpr double kDurationBuckets[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                              0.1,    0.25,  0.5,    1,     2.5,  5,     10};

// Observations counted in fixed buckets. Thread-safe: an observation is two or three relaxed atomic
// adds, so a reader may see one half-counted (the count without its sum), never a torn value.
class Histogram {
 public:
  // `bounds`: the buckets' upper bounds, ascending; +Inf is implied.
  explicit Histogram(std::span<const double> bounds = kDurationBuckets);

  void Observe(double value);

  struct Snapshot {
    std::vector<double> bounds;
    std::vector<uint64_t> cumulative;  // observations <= bounds[i]
    uint64_t count = 0;
    double sum = 0;
  };
  Snapshot Read() const;

 private:
  std::vector<double> bounds_;
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;  // per bucket, the last one for +Inf
  std::atomic<double> sum_{0};
};

using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Writes the text format: a family's "# HELP" and "# TYPE" lines, then its samples. Names and label
// names are the caller's constants; label values and help texts are escaped.
class TextWriter {
 public:
  // type: "counter", "gauge" or "histogram".
  TextWriter& Family(std::string_view name, std::string_view type, std::string_view help);
  TextWriter& Sample(std::string_view name, Labels labels, uint64_t value);
  TextWriter& Sample(std::string_view name, Labels labels, double value);
  // The _bucket, _sum and _count samples of `name`.
  TextWriter& Samples(std::string_view name, Labels labels, const Histogram::Snapshot& h);

  std::string Take() { return std::move(out_); }

 private:
  void Name(std::string_view name, Labels labels, std::string_view extra_label = {},
            std::string_view extra_value = {});

  std::string out_;
};

}  // namespace norv::metrics
