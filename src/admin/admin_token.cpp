// The constant-time comparison of an admin request's bearer token.
#include "admin/admin_token.hpp"

#include <cstddef>

namespace kb::admin {

namespace {

constexpr std::string_view kScheme = "Bearer ";

// Every byte of expected is compared, whatever given holds; the differences
// are gathered without a branch on them, and only the total is looked at.
bool SameBytes(std::string_view given, std::string_view expected) {
  unsigned difference = given.size() == expected.size() ? 0U : 1U;
  const std::size_t given_size = given.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given_size ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

}  // namespace

bool BearerMatches(std::optional<std::string_view> authorization, std::string_view token) {
  if (!authorization || !authorization->starts_with(kScheme)) return false;
  return SameBytes(authorization->substr(kScheme.size()), token);
}

}  // namespace kb::admin
