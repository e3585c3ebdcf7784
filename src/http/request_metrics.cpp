// Status and method slots of the request counters.
#include "http/request_metrics.hpp"

#include <array>

namespace kb::http {

namespace {

// Every status the engine and its handlers answer with, and the rest of the
// registered ones; anything else is counted as 0 ("other").
constexpr std::array<unsigned, 62> kStatuses = {
    0,   100, 101, 102, 103, 200, 201, 202, 203, 204, 205, 206, 207, 208, 226, 300,
    301, 302, 303, 304, 305, 307, 308, 400, 401, 402, 403, 404, 405, 406, 407, 408,
    409, 410, 411, 412, 413, 414, 415, 416, 417, 418, 421, 422, 423, 424, 425, 426,
    428, 429, 431, 451, 500, 501, 502, 503, 504, 505, 506, 507, 508, 511};

// The inverse of kStatuses, built at compile time so that Record needs no search: 200 maps to 5
// and 404 to 27. Entries left at zero mean "other", which is why the loop starts at 1. A status
// added to the list must stay below 600.
constexpr std::array<std::uint8_t, 600> kStatusIndex = [] {
  std::array<std::uint8_t, 600> index{};
  for (std::size_t i = 1; i < kStatuses.size(); ++i)
    index[kStatuses[i]] = static_cast<std::uint8_t>(i);
  return index;
}();

constexpr std::array<std::string_view, 8> kMethods = {"GET",    "HEAD",  "POST",    "PUT",
                                                      "DELETE", "PATCH", "OPTIONS", "other"};

// The loop stops before the last entry, which catches whatever is not listed. The comparison is
// case-sensitive, so "get" counts as "other".
std::size_t MethodIndex(std::string_view method) {
  for (std::size_t i = 0; i + 1 < kMethods.size(); ++i) {
    if (kMethods[i] == method) return i;
  }
  return kMethods.size() - 1;
}

}  // namespace

// slots_ is used to size the members after it, so it must stay declared before them. Ten routes
// give 18 slots and 18 * 62 = 1116 counters.
RequestMetrics::RequestMetrics(std::size_t routes)
    : routes_(routes),
      slots_(routes + kMethods.size()),
      counts_(slots_ * kStatuses.size()),
      latency_(slots_) {}

// Counters lie in rows of 62, one row per slot. With ten routes, an unmatched POST answered 404
// takes slot 10 + 2 = 12 and counter 12 * 62 + 27 = 771. A given route must be below the count
// passed to the constructor, or it would land in the method slots.
void RequestMetrics::Record(std::optional<std::size_t> route, std::string_view method,
                            unsigned status, std::chrono::nanoseconds latency) {
  const std::size_t slot = route ? *route : routes_ + MethodIndex(method);
  const std::size_t status_index = status < kStatusIndex.size() ? kStatusIndex[status] : 0;
  counts_.Add(slot * kStatuses.size() + status_index);
  latency_.Observe(slot, latency);
}

std::span<const std::string_view> RequestMetrics::Methods() { return kMethods; }

std::span<const unsigned> RequestMetrics::Statuses() { return kStatuses; }

// Uses the same layout as Record. status_index is a position in Statuses(), not a status code, and
// neither argument is checked here.
std::int64_t RequestMetrics::Count(std::size_t slot, std::size_t status_index) const {
  return counts_.Value(slot * kStatuses.size() + status_index);
}

metrics::HistogramSnapshot RequestMetrics::Latency(std::size_t slot) const {
  return latency_.Read(slot);
}

}  // namespace kb::http
