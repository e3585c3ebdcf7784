// What a stock change guarded by an expected quantity did.
#pragma once

#include <cstdint>
#include <optional>

namespace kb::models {

// Made, or refused because the placement no longer held the quantity the
// client expected; the refusal carries the quantity it held, for the client
// to decide again from.
struct StockChange {
  std::optional<std::int64_t> refusedAt;

  bool Made() const { return !refusedAt.has_value(); }
};

}  // namespace kb::models
