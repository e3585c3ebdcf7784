// The credential service: tells whether a bearer credential (an access token
// or an API key) still counts, and who it acts as. A revocation made on any
// instance reaches every other within about a second through a poll of the
// revocations table (one statement a second, which works behind any
// connection pooler), and this instance's own revocations take effect at
// once. A valid token costs no database round trip, nor does a key looked
// up in the last ApiKeyCache::kLifetime.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/jwt/jwt_service.hpp"
#include "common/context.hpp"
#include "common/uuid.hpp"

namespace kb::repository {
class ApiKeyRepository;
class RevocationRepository;
}  // namespace kb::repository

namespace kb::service {

// Who a request acts as. A key acts in its organization with its role and
// names no user (a nil UserID, an empty Email).
struct Identity {
  Uuid UserID;
  Uuid OrganizationID;
  std::string Email;
  std::string Role;
  std::optional<Uuid> ApiKeyID;
};

class CredentialService {
 public:
  virtual ~CredentialService() = default;

  // API keys start with this; anything else is read as a token.
  static constexpr std::string_view kApiKeyPrefix = "kbk_";

  // The token's identity when it validates and was issued after its user's
  // last revocation.
  virtual std::optional<Identity> CheckToken(std::string_view token) const = 0;
  // The key's identity when it exists, has not expired and was not deleted.
  // A key not seen lately is looked up (one statement); a failed look-up
  // counts as an unknown key.
  virtual boost::asio::awaitable<std::optional<Identity>> CheckApiKey(Context ctx,
                                                                      std::string key) = 0;

  // The instant a revocation made now voids credentials up to, in
  // microseconds since the epoch on the clock tokens carry.
  virtual std::int64_t RevocationInstant() const = 0;
  // A revocation this instance has committed: in effect here at once.
  virtual void Revoked(const Uuid& subject, std::int64_t validAfterMicros) = 0;

  // Polls the revocations once a second until Stop; run as its own task.
  virtual boost::asio::awaitable<void> Watch() = 0;
  // Ends Watch at its next wait. Any thread.
  virtual void Stop() = 0;
};

// ttlNanoseconds is the tokens' lifetime: revocations older than it void
// nothing that still validates, and are forgotten.
std::shared_ptr<CredentialService> NewCredentialService(
    std::shared_ptr<jwt::JWTService> jwtService,
    std::shared_ptr<repository::RevocationRepository> revocations,
    std::shared_ptr<repository::ApiKeyRepository> apiKeys, std::int64_t ttlNanoseconds);

}  // namespace kb::service
