// The bearer filter of the protected routes: admits a request only with
// "Authorization: Bearer <credential>", a token or an API key that still
// counts, and stores the caller's identity in the request for GetClaims.
#pragma once

#include <memory>

#include "http/engine.hpp"
#include "service/credential_service.hpp"

namespace kb::middleware {

class AuthMiddleware {
 public:
  explicit AuthMiddleware(std::shared_ptr<service::CredentialService> credentials)
      : credentials_(std::move(credentials)) {}

  // The filter. It answers 401 "Authorization header required", "Invalid
  // authorization header format" or "Invalid token" and stops the chain, or
  // stores "user_id", "organization_id" (16-byte UUIDs), "email" and "role"
  // ("api_key_id" too, with a nil user and an empty e-mail, for a key) and
  // lets the request through. It logs nothing. The filter refers to this
  // object, which must outlive the routes.
  http::Filter AuthRequired() const;

 private:
  boost::asio::awaitable<bool> admit(http::Request& request, http::Response& response) const;

  std::shared_ptr<service::CredentialService> credentials_;
};

std::shared_ptr<AuthMiddleware> NewAuthMiddleware(
    std::shared_ptr<service::CredentialService> credentials);

}  // namespace kb::middleware
