// The token payload and the caller's identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/uuid.hpp"

namespace kb::jwt {

struct Claims {
  Uuid UserID;
  Uuid OrganizationID;
  std::string Email;
  std::string Role;

  // Registered claims; empty text, an empty list or no date means absent.
  std::string Issuer;
  std::string Subject;
  std::vector<std::string> Audience;
  std::optional<std::int64_t> ExpiresAt;  // seconds since the epoch
  std::optional<std::int64_t> NotBefore;
  std::optional<std::int64_t> IssuedAt;
  std::string ID;
  // "iat_us": the issue instant in microseconds since the epoch, finer than
  // "iat", so that a revocation voids the tokens issued before it and none
  // issued after it, even within one second.
  std::optional<std::int64_t> IssuedAtMicros;

  std::optional<std::int64_t> GetExpirationTime() const { return ExpiresAt; }
  std::optional<std::int64_t> GetIssuedAt() const { return IssuedAt; }
  std::optional<std::int64_t> GetNotBefore() const { return NotBefore; }
  const std::string& GetIssuer() const { return Issuer; }
  const std::string& GetSubject() const { return Subject; }
  const std::vector<std::string>& GetAudience() const { return Audience; }
};

}  // namespace kb::jwt
