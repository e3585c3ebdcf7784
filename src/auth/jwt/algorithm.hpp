// The JWS algorithm names a token header may carry, and which of them sign
// with a shared secret.
#pragma once

#include <optional>
#include <string_view>

namespace kb::jwt {

enum class Hash { Sha256, Sha384, Sha512 };

// Whether name is a registered JWS algorithm ("HS256", "RS256", "none", ...).
bool IsKnownAlgorithm(std::string_view name);

// The hash of an HMAC algorithm (HS256, HS384, HS512); nullopt for every
// other algorithm, "none" included.
std::optional<Hash> HmacHash(std::string_view name);

}  // namespace kb::jwt
