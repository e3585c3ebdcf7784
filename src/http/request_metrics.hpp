// The engine's request counters: per route a count per answer status and a
// latency histogram, and requests in flight. Requests no route took are
// counted per method under one route label, so raw paths never become
// labels. Adding is a few relaxed atomic adds on the thread's own shard.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "metrics/counters.hpp"
#include "metrics/histograms.hpp"

namespace kb::http {

class RequestMetrics {
 public:
  explicit RequestMetrics(std::size_t routes);

  void Begin() { flight_.Add(0, 1); }
  void End() { flight_.Add(0, -1); }
  // One answered request: its route (none when unmatched), method, status
  // and time from routing to the answer being ready.
  void Record(std::optional<std::size_t> route, std::string_view method, unsigned status,
              std::chrono::nanoseconds latency);

  std::int64_t InFlight() const { return flight_.Value(0); }

  // Answers sent as they are produced, and the bytes of theirs held now.
  void StreamBegin() { flight_.Add(1, 1); }
  void StreamEnd() { flight_.Add(1, -1); }
  void StreamHeld(std::int64_t delta) { flight_.Add(2, delta); }
  std::int64_t Streaming() const { return flight_.Value(1); }
  std::int64_t StreamingHeldBytes() const { return flight_.Value(2); }

  // Reading: slots are the routes in registration order, then one per
  // method of Methods() for unmatched requests.
  std::size_t Slots() const { return slots_; }
  static std::span<const std::string_view> Methods();  // the last is "other"
  static std::span<const unsigned> Statuses();         // 0 stands for any other
  std::int64_t Count(std::size_t slot, std::size_t status_index) const;
  metrics::HistogramSnapshot Latency(std::size_t slot) const;

 private:
  std::size_t routes_;
  std::size_t slots_;
  metrics::CounterBlock counts_;  // slot * Statuses().size() + status index
  metrics::HistogramBlock latency_;
  // Gauges: requests in flight, answers streaming, bytes they hold.
  metrics::CounterBlock flight_{3};
};

}  // namespace kb::http
