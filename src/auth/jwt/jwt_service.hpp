// Issuing and checking the signed access tokens (HS256 JSON Web Tokens under
// one shared secret). Built once at start-up and shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "auth/jwt/claims.hpp"
#include "auth/jwt/hmac.hpp"
#include "auth/jwt/verified_tokens.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"

namespace kb::jwt {

// Nanoseconds since the Unix epoch.
using Clock = std::int64_t (*)();
std::int64_t SystemClock();

class JWTService {
 public:
  JWTService(std::string secret, std::int64_t ttl_nanoseconds, Clock clock = SystemClock);

  // A token for the user: issuer "kelmo-brel-core", subject the user id,
  // expiry now + ttl, not-before and issued-at now, all cut to whole seconds.
  // Fails only if signing fails.
  Result<std::string> GenerateToken(const Uuid& userID, const Uuid& organizationID,
                                    std::string_view email, std::string_view role) const;

  // The token's claims when its form, signature (HS256/384/512 under the
  // secret) and exp/nbf times pass; otherwise an error naming the failed
  // check ("unexpected signing method" for every non-HMAC algorithm). A
  // token seen before on this thread skips all but the time checks.
  Result<Claims> ValidateToken(std::string_view tokenString) const;

 private:
  std::string secret_;
  std::int64_t ttl_;
  Clock clock_;
  HmacKeys keys_;
  VerifiedTokens verified_;
};

std::shared_ptr<JWTService> NewJWTService(std::string secret, std::int64_t ttl_nanoseconds);

}  // namespace kb::jwt
