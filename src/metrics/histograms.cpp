// Bucket choice and reading of the latency histograms.
#include "metrics/histograms.hpp"

#include <algorithm>
#include <array>

namespace kb::metrics {

namespace {

constexpr std::array<double, 14> kLatencyBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                   0.1,    0.25,  0.5,    1,     2.5,  5,     10};

// The same bounds in nanoseconds, so the hot path compares integers.
constexpr std::array<std::int64_t, 14> kBoundNanoseconds = [] {
  std::array<std::int64_t, 14> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int64_t>(kLatencyBounds[i] * 1e9 + 0.5);
  }
  return out;
}();

}  // namespace

std::span<const double> LatencyBounds() { return kLatencyBounds; }

std::int64_t HistogramSnapshot::Count() const {
  std::int64_t count = 0;
  for (std::int64_t bucket : buckets) count += bucket;
  return count;
}

HistogramBlock::HistogramBlock(std::size_t histograms)
    : cells_per_histogram_(kLatencyBounds.size() + 2), cells_(histograms * cells_per_histogram_) {}

void HistogramBlock::Observe(std::size_t which, std::chrono::nanoseconds duration) {
  const std::int64_t ns = duration.count();
  // Prometheus buckets are "less than or equal": a value on a bound counts there.
  const auto bucket = static_cast<std::size_t>(
      std::lower_bound(kBoundNanoseconds.begin(), kBoundNanoseconds.end(), ns) -
      kBoundNanoseconds.begin());
  const std::size_t base = which * cells_per_histogram_;
  cells_.Add(base + bucket);
  cells_.Add(base + kLatencyBounds.size() + 1, ns);
}

HistogramSnapshot HistogramBlock::Read(std::size_t which) const {
  HistogramSnapshot snapshot;
  const std::size_t base = which * cells_per_histogram_;
  snapshot.buckets.resize(kLatencyBounds.size() + 1);
  for (std::size_t i = 0; i < snapshot.buckets.size(); ++i) {
    snapshot.buckets[i] = cells_.Value(base + i);
  }
  snapshot.sum_nanoseconds = cells_.Value(base + kLatencyBounds.size() + 1);
  return snapshot;
}

}  // namespace kb::metrics
