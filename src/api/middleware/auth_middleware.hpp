// The bearer-token filter of the protected routes: admits a request only with
// "Authorization: Bearer <valid token>" and stores the caller's identity in
// the request for GetClaims.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "auth/jwt/jwt_service.hpp"
#include "http/engine.hpp"

namespace kb::middleware {

class AuthMiddleware {
 public:
  explicit AuthMiddleware(std::shared_ptr<jwt::JWTService> jwtService)
      : jwtService_(std::move(jwtService)) {}

  // The filter. It answers 401 "Authorization header required", "Invalid
  // authorization header format" or "Invalid token" and stops the chain, or
  // stores "user_id", "organization_id" (16-byte UUIDs), "email" and "role"
  // and lets the request through. It logs nothing. The filter refers to this
  // object, which must outlive the routes.
  http::Filter AuthRequired() const;

 private:
  boost::asio::awaitable<bool> admit(http::Request& request, http::Response& response) const;

  std::shared_ptr<jwt::JWTService> jwtService_;
};

std::shared_ptr<AuthMiddleware> NewAuthMiddleware(std::shared_ptr<jwt::JWTService> jwtService);

}  // namespace kb::middleware
