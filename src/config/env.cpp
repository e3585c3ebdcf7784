// Reading single settings from the process environment.
#include "config/env.hpp"

#include <cstdlib>

#include "common/decimal.hpp"

namespace kb::config {

std::string getEnv(const char* key, std::string_view fallback) {
  // The text getenv points to belongs to the environment and a later setenv may replace it, so the
  // result is handed out as a copy.
  const char* value = std::getenv(key);
  if (value == nullptr || *value == '\0') return std::string(fallback);
  return value;
}

bool isEnvSet(const char* key) {
  const char* value = std::getenv(key);
  return value != nullptr && *value != '\0';
}

bool ParseInt64(std::string_view text, std::int64_t& out) {
  auto value = ParseSignedDecimal(text);
  // A failed parse leaves out untouched; IntegerDefault relies on this to keep its 0 when a
  // default is empty.
  if (value) out = *value;
  return value.has_value();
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
    // Leaving before the step past the comma matters: npos + 1 wraps to 0, so the same last item
    // would be read for ever. "a, ,b" gives "a" and "b".
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace kb::config
