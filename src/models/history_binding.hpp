// Query binding of the history request: identifiers as UUIDs, times in
// RFC 3339, the page numbers as the combined search reads them. An absent or
// empty value leaves its filter out, as in the combined search; any other
// value that does not read fails the whole binding.
#pragma once

#include <optional>
#include <string_view>

#include "models/binding.hpp"
#include "models/stock_movement.hpp"

namespace kb::models {

// An RFC 3339 date-time with its offset ("2026-12-22T14:30:00.5+01:00",
// "...Z"), or nullopt.
std::optional<Timestamp> ParseFilterTime(std::string_view text);

// Whether instant a comes after instant b, whatever their offsets.
bool Later(const Timestamp& a, const Timestamp& b);

// first(key) gives the key's first value or nullopt when absent. Returns
// nullopt when a value does not read, or when since is later than until.
template <class FirstValue>
std::optional<HistoryRequest> BindHistoryRequest(FirstValue&& first) {
  HistoryRequest request;
  auto id = [&](std::string_view key, std::optional<Uuid>& out) {
    auto v = first(key);
    if (!v || v->empty()) return true;
    out = Uuid::Parse(*v);
    return out.has_value();
  };
  auto time = [&](std::string_view key, std::optional<Timestamp>& out) {
    auto v = first(key);
    if (!v || v->empty()) return true;
    out = ParseFilterTime(*v);
    return out.has_value();
  };
  auto integer = [&](std::string_view key, std::int64_t& out) {
    auto v = first(key);
    if (!v) return true;
    auto n = ParseQueryInteger(*v);
    if (n) out = *n;
    return n.has_value();
  };
  if (!id("item_id", request.ItemID) || !id("location_id", request.LocationID) ||
      !id("placement_id", request.PlacementID) || !time("since", request.Since) ||
      !time("until", request.Until) || !integer("page", request.Page) ||
      !integer("page_size", request.PageSize)) {
    return std::nullopt;
  }
  if (request.Since && request.Until && Later(*request.Since, *request.Until)) {
    return std::nullopt;
  }
  return request;
}

}  // namespace kb::models
