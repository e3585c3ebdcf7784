// The history query's time values: RFC 3339 only, not every form that
// Timestamp::Parse also reads from the database.
#include "models/history_binding.hpp"

#include <tuple>

namespace kb::models {

std::optional<Timestamp> ParseFilterTime(std::string_view text) {
  // Four-digit year, "T" between date and time; Timestamp::Parse checks the
  // rest (fields, ranges, the offset that RFC 3339 requires).
  constexpr std::size_t kDateLength = 10;  // "2026-12-22"
  if (text.size() <= kDateLength || text[4] != '-') return std::nullopt;
  if (text[kDateLength] != 'T' && text[kDateLength] != 't') return std::nullopt;
  if (text.ends_with(" BC")) return std::nullopt;
  return Timestamp::Parse(text);
}

bool Later(const Timestamp& a, const Timestamp& b) {
  return std::tie(a.unix_seconds, a.nanos) > std::tie(b.unix_seconds, b.nanos);
}

}  // namespace kb::models
