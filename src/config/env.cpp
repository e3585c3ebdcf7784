// Reading single settings from the process environment.
#include "config/env.hpp"

#include <charconv>
#include <cstdlib>

namespace kb::config {

std::string getEnv(const char* key, std::string_view fallback) {
  const char* value = std::getenv(key);
  if (value == nullptr || *value == '\0') return std::string(fallback);
  return value;
}

bool ParseInt64(std::string_view text, std::int64_t& out) {
  // from_chars takes a leading minus but no plus: strip the plus ourselves and
  // insist on a digit after it, so "+-5" stays invalid.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  if (error != std::errc() || stop != end || text.empty()) return false;
  out = value;
  return true;
}

std::int64_t getEnvAsInt(const char* key, std::int64_t fallback) {
  const char* value = std::getenv(key);
  if (value == nullptr) return fallback;
  std::int64_t parsed = 0;
  return ParseInt64(value, parsed) ? parsed : fallback;
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace kb::config
