// The JSON form of Claims: writing the compact payload of an issued token and
// reading the payload of a presented one.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

#include "auth/jwt/claims.hpp"
#include "common/error.hpp"

namespace kb::jwt {

// The JSON of one decoded token segment, kept in resource; malformed UTF-8 in
// strings is let through, malformed JSON sets ec.
boost::json::value ParseSegmentJson(std::string_view json,
                                    boost::json::monotonic_resource& resource,
                                    boost::system::error_code& ec);

// Members in field order: user_id, organization_id, email, role, then the
// registered claims that are not empty (iss, sub, aud, exp, nbf, iat, jti).
void AppendClaimsJson(std::string& out, const Claims& claims);

// Reads a payload into a fresh Claims. Member names match without regard to
// letter case; unknown members are ignored; dates are numbers or numeric
// strings cut to whole seconds, null dates are absent; "aud" is a string or an
// array of strings. Fails on any member of another shape.
Result<Claims> ParseClaimsJson(std::string_view json);

}  // namespace kb::jwt
