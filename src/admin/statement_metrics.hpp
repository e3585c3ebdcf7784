// Statement counters for the metrics page, and a database handle that counts
// into them: it passes every statement on to the pooled handle and notes how
// long the caller waited for its result (a free connection included) and
// whether it failed. The stores see an ordinary handle.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "database/handle.hpp"
#include "metrics/counters.hpp"
#include "metrics/histograms.hpp"

namespace kb::admin {

class StatementMetrics {
 public:
  void Record(std::chrono::nanoseconds duration, const Error* failure);

  metrics::HistogramSnapshot Durations() const { return durations_.Read(0); }
  // Failures so far by kind, in the order of Kinds().
  static std::span<const std::string_view> Kinds();
  std::int64_t Errors(std::size_t kind) const { return errors_.Value(kind); }

 private:
  metrics::HistogramBlock durations_{1};
  metrics::CounterBlock errors_{6};
};

// The handle the stores are given: inner with every statement, BEGIN and
// COMMIT counted into metrics.
std::shared_ptr<database::Handle> NewMeasuredHandle(std::shared_ptr<database::Handle> inner,
                                                    std::shared_ptr<StatementMetrics> metrics);

}  // namespace kb::admin
