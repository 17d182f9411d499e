/*
 * Checks histogram counting and the exact text the writer makes, escapes included. The second test
 * passes a snapshot from a real histogram to the writer, so it also covers how the two fit
 * together.
 */
#include "base/metrics.h"

#include <gtest/gtest.h>

namespace norv::metrics {
namespace {

TEST(HistogramTest, CountsFallIntoTheFirstBucketThatHoldsThem) {
  const double bounds[] = {1, 2, 5};
  Histogram h(bounds);
  // 0.5 and 1.0 fall in the first bucket, 1.5 in the second and 5.0 in the third, giving running
  // totals 2, 3, 4. The 7.0 is above every bound and shows only in the count and the sum.
  for (double v : {0.5, 1.0, 1.5, 5.0, 7.0}) h.Observe(v);
  auto s = h.Read();
  EXPECT_EQ(s.cumulative, (std::vector<uint64_t>{2, 3, 4}));  // a value on a bound is in it
  EXPECT_EQ(s.count, 5u);
  EXPECT_DOUBLE_EQ(s.sum, 15);
}

TEST(TextWriterTest, WritesFamiliesSamplesAndHistogramsWithEscapedText) {
  const double bounds[] = {0.5, 1};
  Histogram h(bounds);
  h.Observe(0.25);
  // 3 is above both bounds, so the buckets for 0.5 and 1 stay at 1 and only +Inf reaches 2. The
  // sum 3.25 is exact in binary, which keeps the text comparison stable.
  h.Observe(3);
  TextWriter w;
  w.Family("norv_x_total", "counter", "What\\ is\ncounted")
      .Sample("norv_x_total", {{"route", "/a\"b\\c\nd"}, {"code", "2xx"}}, uint64_t{7})
      .Family("norv_h_seconds", "histogram", "Durations")
      .Samples("norv_h_seconds", {{"route", "/"}}, h.Read())
      .Family("norv_g", "gauge", "A gauge")
      .Sample("norv_g", {}, 1.5);
  EXPECT_EQ(w.Take(),
            "# HELP norv_x_total What\\\\ is\\ncounted\n"
            "# TYPE norv_x_total counter\n"
            "norv_x_total{route=\"/a\\\"b\\\\c\\nd\",code=\"2xx\"} 7\n"
            "# HELP norv_h_seconds Durations\n"
            "# TYPE norv_h_seconds histogram\n"
            "norv_h_seconds_bucket{route=\"/\",le=\"0.5\"} 1\n"
            "norv_h_seconds_bucket{route=\"/\",le=\"1\"} 1\n"
            "norv_h_seconds_bucket{route=\"/\",le=\"+Inf\"} 2\n"
            "norv_h_seconds_sum{route=\"/\"} 3.25\n"
            "norv_h_seconds_count{route=\"/\"} 2\n"
            "# HELP norv_g A gauge\n"
            "# TYPE norv_g gauge\n"
            "norv_g 1.5\n");
}

}  // namespace
}  // namespace norv::metrics
