// Reading a base-10 64-bit integer: the one parser of integer text, for
// settings, query parameters, JSON numbers and database values.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kb {

// The whole text as "[-]digits" within the 64-bit range, else nullopt: the
// form PostgreSQL and JSON write integers in. No plus, no surrounding spaces,
// no fraction; the empty text is not a number.
inline std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// As ParseDecimal, and a leading plus is taken too: "[+|-]digits", the form
// settings and query parameters take.
inline std::optional<std::int64_t> ParseSignedDecimal(std::string_view text) {
  // Insist on a digit after the plus, so "+-5" stays invalid.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  return ParseDecimal(text);
}

}  // namespace kb
