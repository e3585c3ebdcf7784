// The .env file: a pure parser from its text to the variables it sets, and the
// step that completes the process environment from it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace kb::config {

struct EnvVariable {
  std::string key;
  std::string value;

  friend bool operator==(const EnvVariable&, const EnvVariable&) = default;
};

// Lines of the .env file, and values as expanded, stay under this length.
inline constexpr std::size_t kMaxDotEnvLineBytes = 65536;

// The variables of a .env text in file order (a name may repeat; the later
// entry wins). Fails on a line of kMaxDotEnvLineBytes or more, on a value that
// expands to that length or more, and on a line with neither '=' nor ':'.
Result<std::vector<EnvVariable>> ParseDotEnv(std::string_view text);

// Sets each variable the environment does not hold at all; a variable already
// present, even with an empty value, keeps its value.
void ApplyDotEnv(const std::vector<EnvVariable>& variables);

// Reads, parses and applies the file at path. A file that cannot be opened,
// read or parsed changes nothing and is not reported.
void LoadDotEnv(const char* path);

}  // namespace kb::config
