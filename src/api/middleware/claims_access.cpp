// GetClaims: the identity entries of the request store back as Claims.
#include "api/middleware/claims_access.hpp"

#include "api/middleware/identity_keys.hpp"

namespace kb::middleware {

std::optional<jwt::Claims> GetClaims(const http::Request& request) {
  const auto& store = request.Store();
  const auto* user = store.Find(kUserIDKey);
  const auto* org = store.Find(kOrganizationIDKey);
  const auto* email = store.Find(kEmailKey);
  const auto* role = store.Find(kRoleKey);
  if (user == nullptr || org == nullptr || email == nullptr || role == nullptr) {
    return std::nullopt;
  }
  // An entry of another type than the filter stores counts as absent.
  const auto* userBytes = std::get_if<http::Values::Bytes16>(user);
  const auto* orgBytes = std::get_if<http::Values::Bytes16>(org);
  const auto* emailText = std::get_if<std::string>(email);
  const auto* roleText = std::get_if<std::string>(role);
  if (!userBytes || !orgBytes || !emailText || !roleText) return std::nullopt;
  jwt::Claims claims;
  claims.UserID = Uuid(*userBytes);
  claims.OrganizationID = Uuid(*orgBytes);
  claims.Email = *emailText;
  claims.Role = *roleText;
  return claims;
}

}  // namespace kb::middleware
