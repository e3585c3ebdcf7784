// The run mode from the SERVER_MODE environment variable.
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/engine.hpp"

namespace kb::http {

// Matching is exact and case-sensitive, so "Release" is an error, while an unset or empty variable
// gives Debug.
Result<Mode> ModeFromEnvironment() {
  const char* raw = std::getenv("SERVER_MODE");
  // A string_view must not be built from a null pointer, so an unset variable becomes an empty
  // view here.
  std::string_view value = raw == nullptr ? std::string_view{} : std::string_view(raw);
  if (value.empty() || value == "debug") return Mode::Debug;
  if (value == "release") return Mode::Release;
  if (value == "test") return Mode::Test;
  return Fail("unknown server mode \"" + std::string(value) +
              "\" (allowed modes: debug, release, test)");
}

}  // namespace kb::http
