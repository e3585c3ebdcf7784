// Reading the caller's identity that the bearer filter stored in the request.
#pragma once

#include <optional>

#include "auth/jwt/claims.hpp"
#include "http/request.hpp"

namespace kb::middleware {

// The identity entries, or nullopt when any of the four is absent. Only
// UserID, OrganizationID, Email and Role are filled.
std::optional<jwt::Claims> GetClaims(const http::Request& request);

}  // namespace kb::middleware
