// The sharded counters, the latency buckets and the text format.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "metrics/counters.hpp"
#include "metrics/histograms.hpp"
#include "metrics/text_format.hpp"

namespace kb::metrics {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// More threads than shards: adds that share a shard still all count.
TEST(CounterBlock, SumsEveryThreadsAdds) {
  // Eleven counters have the indexes 0 to 10, so the adds below also reach the last one.
  CounterBlock block(11);
  std::vector<std::thread> threads;
  for (int t = 0; t < 40; ++t) {
    threads.emplace_back([&block] {
      for (int i = 0; i < 1000; ++i) {
        // Without a second argument the step is 1: 40 threads × 1000 adds give 40000, and the step
        // of 2 below gives 80000.
        block.Add(3);
        block.Add(10, 2);
      }
    });
  }
  // All threads are joined before the values are read, so the totals are final and can be compared
  // exactly.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(block.Value(3), 40000);
  EXPECT_EQ(block.Value(10), 80000);
  // An index nobody added to stays at zero, so adds do not spill into other counters.
  EXPECT_EQ(block.Value(0), 0);
}

// A gauge raised on one thread and lowered on another still sums to zero.
TEST(CounterBlock, GaugeAcrossThreadsSumsToZero) {
  CounterBlock gauge(1);
  std::thread up([&gauge] { gauge.Add(0, 5); });
  // Joining here puts the raise before the lowering, while the two still come from different
  // threads.
  up.join();
  std::thread down([&gauge] { gauge.Add(0, -5); });
  down.join();
  EXPECT_EQ(gauge.Value(0), 0);
}

// Each bound is the inclusive upper end of its bucket: 500 µs equals the first bound of 0.0005 s
// and lands in bucket 0, while 501 µs moves on to bucket 1, which 1 ms closes. Values above the
// last bound of 10 s go to the extra bucket after it.
TEST(HistogramBlock, ValuesOnABoundCountInThatBucket) {
  HistogramBlock histograms(2);
  const auto bounds = LatencyBounds();
  ASSERT_EQ(bounds.front(), 0.0005);
  ASSERT_EQ(bounds.back(), 10);
  const struct {
    nanoseconds value;
    std::size_t bucket;  // index into the bounds; bounds.size() is +Inf
  } cases[] = {
      {nanoseconds(0), 0},
      {microseconds(500), 0},
      {microseconds(501), 1},
      {milliseconds(1), 1},
      {milliseconds(10), 4},
      {std::chrono::seconds(10), bounds.size() - 1},
      {std::chrono::seconds(11), bounds.size()},
  };
  // One slot more than there are bounds, for +Inf. These counts are per bucket; the running totals
  // appear only in the text output.
  std::vector<std::int64_t> expected(bounds.size() + 1, 0);
  std::int64_t sum = 0;
  for (const auto& c : cases) {
    histograms.Observe(1, c.value);
    ++expected[c.bucket];
    sum += c.value.count();
  }
  const HistogramSnapshot one = histograms.Read(1);
  EXPECT_EQ(one.buckets, expected);
  // The sum is kept in whole nanoseconds, so it can be compared exactly: the seven values add up
  // to 21,012,001,000.
  EXPECT_EQ(one.sum_nanoseconds, sum);
  EXPECT_EQ(one.Count(), static_cast<std::int64_t>(std::size(cases)));
  // The observations went to histogram 1, so its neighbour in the same block must still be empty.
  EXPECT_EQ(histograms.Read(0).Count(), 0);
}

// Help text has its newlines and backslashes escaped, and label values their double quotes as
// well. Labels keep the order they are given in, and a sample without labels is written without
// braces.
TEST(TextWriter, FamiliesSamplesAndEscapedLabels) {
  TextWriter out;
  out.Family("x_total", "counter", "Line one\nback\\slash");
  out.Sample("x_total", {{"path", "a\"b\\c\nd"}, {"m", "GET"}}, std::int64_t{3});
  out.Sample("x_total", {}, 0.25);
  EXPECT_EQ(out.Take(),
            "# HELP x_total Line one\\nback\\\\slash\n"
            "# TYPE x_total counter\n"
            "x_total{path=\"a\\\"b\\\\c\\nd\",m=\"GET\"} 3\n"
            "x_total 0.25\n");
}

// Each bucket line counts the observations up to its bound. 3 ms is above 0.0025 and first shows
// at 0.005, raising the count from 1 to 2. 20 s is above every finite bound, so only +Inf reaches
// 3, the same as d_count. The sum is 0.0001 + 0.003 + 20 = 20.0031 seconds. The le label follows
// the caller's own labels.
TEST(TextWriter, HistogramsAreCumulativeWithSumInSeconds) {
  HistogramBlock histograms(1);
  histograms.Observe(0, microseconds(100));
  histograms.Observe(0, milliseconds(3));
  histograms.Observe(0, std::chrono::seconds(20));
  TextWriter out;
  out.Histogram("d", {{"route", "/r/:id"}}, histograms.Read(0));
  const std::string text = out.Take();
  EXPECT_NE(text.find("d_bucket{route=\"/r/:id\",le=\"0.0005\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("d_bucket{route=\"/r/:id\",le=\"0.0025\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("d_bucket{route=\"/r/:id\",le=\"0.005\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("d_bucket{route=\"/r/:id\",le=\"10\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("d_bucket{route=\"/r/:id\",le=\"+Inf\"} 3\n"), std::string::npos);
  EXPECT_NE(text.find("d_sum{route=\"/r/:id\"} 20.0031\n"), std::string::npos);
  EXPECT_NE(text.find("d_count{route=\"/r/:id\"} 3\n"), std::string::npos);
}

}  // namespace
}  // namespace kb::metrics
