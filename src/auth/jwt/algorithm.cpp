// JWS algorithm names.
#include "auth/jwt/algorithm.hpp"

#include <array>

namespace kb::jwt {

namespace {

// Matches names byte for byte, so "hs256" is unknown. The list is wider than what HmacHash maps,
// so a caller can tell an unknown name from a known one that has no HMAC hash.
constexpr std::array<std::string_view, 14> kKnown = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256",
    "ES384", "ES512", "PS256", "PS384", "PS512", "EdDSA", "none",
};

}  // namespace

bool IsKnownAlgorithm(std::string_view name) {
  for (auto known : kKnown) {
    if (known == name) return true;
  }
  return false;
}

std::optional<Hash> HmacHash(std::string_view name) {
  if (name == "HS256") return Hash::Sha256;
  if (name == "HS384") return Hash::Sha384;
  if (name == "HS512") return Hash::Sha512;
  return std::nullopt;
}

}  // namespace kb::jwt
