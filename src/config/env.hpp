// Reading single settings from the process environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kb::config {

// The variable's value, or fallback when it is unset or empty.
std::string getEnv(const char* key, std::string_view fallback);

// Whether the variable holds a value of its own: unset and empty both read as
// not given, as getEnv takes its fallback for both.
bool isEnvSet(const char* key);

// The variable as a base-10 integer with an optional leading sign, or fallback
// when it is unset, empty, or not exactly such a number in the 64-bit range.
std::int64_t getEnvAsInt(const char* key, std::int64_t fallback);

// Parses text the way getEnvAsInt does; false when it is not such a number.
bool ParseInt64(std::string_view text, std::int64_t& out);

// Comma-separated items, each trimmed of spaces and tabs; empty items dropped.
std::vector<std::string> SplitList(std::string_view text);

}  // namespace kb::config
