// Reading a base-10 64-bit integer with an optional leading sign, the form
// both settings and query parameters take.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kb {

// The whole text as "[+|-]digits" within the 64-bit range, else nullopt.
// No surrounding spaces, no fraction; the empty text is not a number.
inline std::optional<std::int64_t> ParseSignedDecimal(std::string_view text) {
  // from_chars takes a leading minus but no plus: strip the plus here and
  // insist on a digit after it, so "+-5" stays invalid.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace kb
