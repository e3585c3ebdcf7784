// The bearer-token filter.
#include "api/middleware/auth_middleware.hpp"

#include "api/middleware/identity_keys.hpp"

#include <cstdint>

namespace kb::middleware {

namespace {

// "Bearer <token>" split at single spaces must give exactly two parts: the
// value holds exactly one space, and "Bearer" before it, byte for byte.
std::optional<std::string_view> BearerToken(std::string_view value) {
  // For "Bearer abc" the space is at 6 and the search from 7 finds no other, so the token is
  // "abc". "Bearer  abc" has a second space at 7 and is refused.
  std::size_t space = value.find(' ');
  if (space == std::string_view::npos || value.find(' ', space + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  if (value.substr(0, space) != "Bearer") return std::nullopt;
  // The view points into the caller's text and must not outlive it. "Bearer " yields an empty
  // token, which passes here and is left to the credential check.
  return value.substr(space + 1);
}

// The organization as the opaque key the database layer bounds per tenant.
std::uint64_t TenantKey(const Uuid::Bytes& id) {
  std::uint64_t key = 1469598103934665603ULL;  // FNV-1a
  // Unsigned arithmetic wraps at 64 bits. Sixteen bytes are folded into eight, so two
  // organizations could share a key; it must not serve as an identity.
  for (const std::uint8_t byte : id) key = (key ^ byte) * 1099511628211ULL;
  // A hash of 0 becomes 1, so 0 never stands for an organization.
  return key == 0 ? 1 : key;
}

}  // namespace

http::Filter AuthMiddleware::AuthRequired() const {
  // The lambda only starts admit, whose frame holds the object's pointer and not the lambda's
  // captures.
  return [this](http::Request& request, http::Response& response) {
    return admit(request, response);
  };
}

boost::asio::awaitable<bool> AuthMiddleware::admit(http::Request& request,
                                                   http::Response& response) const {
  auto header = request.Header("Authorization");
  // An empty header counts as a missing one; the format answer is for text that does not split.
  if (!header || header->empty()) {
    response.JsonError(401, "Authorization header required");
    co_return false;
  }
  auto token = BearerToken(*header);
  if (!token) {
    response.JsonError(401, "Invalid authorization header format");
    co_return false;
  }
  std::optional<service::Identity> identity;
  // The prefix alone picks the check. Only the key check is awaited, and it is handed its own copy
  // of the text.
  if (token->starts_with(service::CredentialService::kApiKeyPrefix)) {
    identity = co_await credentials_->CheckApiKey(request.Ctx(), std::string(*token));
  } else {
    identity = credentials_->CheckToken(*token);
  }
  // Both checks meet here, so a refused key and a refused token get the same answer.
  if (!identity) {
    response.JsonError(401, "Invalid token");
    co_return false;
  }
  request.SetTenant(TenantKey(identity->OrganizationID.bytes()));
  auto& store = request.Store();
  // Ids go in as 16 raw bytes and the texts as strings, the types GetClaims looks for; another
  // type would count as absent.
  store.Set(kUserIDKey, identity->UserID.bytes());
  store.Set(kOrganizationIDKey, identity->OrganizationID.bytes());
  store.Set(kEmailKey, std::move(identity->Email));
  store.Set(kRoleKey, std::move(identity->Role));
  // Set for keys only: the idempotency step takes the entry's presence to mean that a key, not a
  // user, is calling.
  if (identity->ApiKeyID) store.Set(kApiKeyIDKey, identity->ApiKeyID->bytes());
  co_return true;
}

std::shared_ptr<AuthMiddleware> NewAuthMiddleware(
    std::shared_ptr<service::CredentialService> credentials) {
  return std::make_shared<AuthMiddleware>(std::move(credentials));
}

}  // namespace kb::middleware
