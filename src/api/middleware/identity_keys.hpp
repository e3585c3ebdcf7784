// The request store keys of the caller's identity; only the bearer filter
// writes them.
#pragma once

#include <string_view>

namespace kb::middleware {

inline constexpr std::string_view kUserIDKey = "user_id";
inline constexpr std::string_view kOrganizationIDKey = "organization_id";
inline constexpr std::string_view kEmailKey = "email";
inline constexpr std::string_view kRoleKey = "role";
// Present only for a request made with an API key.
inline constexpr std::string_view kApiKeyIDKey = "api_key_id";

}  // namespace kb::middleware
