// The admin listener's bearer token: the check every admin request passes
// when ADMIN_TOKEN is set.
#pragma once

#include <optional>
#include <string_view>

namespace kb::admin {

// Whether the Authorization header is exactly "Bearer <token>". The time it
// takes depends on the token's length only, never on how much of the header
// matches, so the token cannot be guessed byte by byte.
bool BearerMatches(std::optional<std::string_view> authorization, std::string_view token);

}  // namespace kb::admin
