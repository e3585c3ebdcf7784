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

// Returns nullopt when a value does not read, or when since is later than
// until.
std::optional<HistoryRequest> BindHistoryRequest(const QueryLookup& first);

}  // namespace kb::models
