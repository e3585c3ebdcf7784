// Latency histograms over a counter block: per histogram one cell per bucket
// (not cumulative, so an observation is one add) and one for the sum in
// nanoseconds. Readers cumulate.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "metrics/counters.hpp"

namespace kb::metrics {

// The upper bounds, in seconds, of every latency histogram: half a
// millisecond to ten seconds. An observation above the last lands in +Inf.
std::span<const double> LatencyBounds();

struct HistogramSnapshot {
  std::vector<std::int64_t> buckets;  // per bound, then +Inf; not cumulative
  std::int64_t sum_nanoseconds = 0;
  std::int64_t Count() const;
};

class HistogramBlock {
 public:
  explicit HistogramBlock(std::size_t histograms);

  void Observe(std::size_t which, std::chrono::nanoseconds duration);
  HistogramSnapshot Read(std::size_t which) const;

 private:
  std::size_t cells_per_histogram_;
  CounterBlock cells_;
};

}  // namespace kb::metrics
