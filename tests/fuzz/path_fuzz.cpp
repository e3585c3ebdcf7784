// Fuzz target for what a request path carries: identifiers in path segments
// (every accepted form) and the path text helpers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/uuid.hpp"
#include "fuzz_check.hpp"
#include "http/path.hpp"
#include "http/query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // An identifier that parses has one canonical form, which parses to itself.
  if (auto id = kb::Uuid::Parse(text)) {
    const std::string canonical = id->ToString();
    KB_FUZZ_CHECK(canonical.size() == 36);
    auto again = kb::Uuid::Parse(canonical);
    KB_FUZZ_CHECK(again && *again == *id);
  }

  // Cleaning is idempotent, and never leaves a slash run or a trailing slash.
  const std::string clean = kb::http::CleanPath(text);
  KB_FUZZ_CHECK(kb::http::CleanPath(clean) == clean);
  KB_FUZZ_CHECK(clean.find("//") == std::string::npos);
  KB_FUZZ_CHECK(clean.size() <= 1 || clean.back() != '/');

  // A forwarded prefix keeps only letters, digits, '/' and '-', without slash runs.
  const std::string prefix = kb::http::CleanForwardedPrefix(text);
  for (char c : prefix) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '/' || c == '-';
    KB_FUZZ_CHECK(allowed);
  }
  KB_FUZZ_CHECK(prefix.find("//") == std::string::npos);

  // An escaped path decodes back to the bytes it came from.
  std::string escaped;
  kb::http::AppendEscapedPath(escaped, text);
  std::string decoded;
  KB_FUZZ_CHECK(kb::http::PercentDecode(escaped, decoded, false));
  KB_FUZZ_CHECK(decoded == text);

  // The target's parts are pieces of the target itself.
  const auto parts = kb::http::SplitTarget(text);
  KB_FUZZ_CHECK(parts.path.size() + parts.query.size() <= text.size());

  const auto half = text.substr(0, text.size() / 2);
  (void)kb::http::JoinPaths(half, text.substr(half.size()));
  (void)kb::http::ToggleTrailingSlash(text);
  return 0;
}
