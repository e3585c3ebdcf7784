// The role filter of the protected routes: after the bearer filter, admits a
// request only when the caller's role allows what the route does.
#pragma once

#include "http/engine.hpp"
#include "models/role.hpp"

namespace kb::middleware {

// Answers 403 {"error": "Insufficient role"} and stops the chain when the
// caller's role is below `needed`, or names no role at all (which only a
// token signed by hand can carry); the handler, and with it the body's
// decoding, never runs then.
http::Filter RoleRequired(models::Role needed);

}  // namespace kb::middleware
