// The registration and login endpoints (unprotected); their answers to a
// failure by kind are in failure_statuses.hpp.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "models/validator.hpp"
#include "service/auth_service.hpp"

namespace kb::handlers {

class AuthHandler {
 public:
  explicit AuthHandler(std::shared_ptr<service::AuthService> authService)
      : authService_(std::move(authService)) {}

  // POST /api/auth/register: 201 LoginResponse; 400 "Invalid request body",
  // "Validation failed" with details, or the service's validation message;
  // 503 "Service busy" (Retry-After: 1) when password hashing is full;
  // 500 "Registration failed".
  boost::asio::awaitable<void> Register(http::Request& req, http::Response& res);

  // POST /api/auth/login: 200 LoginResponse; 400 "Invalid request body" or
  // "Validation failed" with details; 401 with the service's validation
  // message; 503 "Service busy" (Retry-After: 1) when password hashing is
  // full; 500 "Login failed".
  boost::asio::awaitable<void> Login(http::Request& req, http::Response& res);

 private:
  std::shared_ptr<service::AuthService> authService_;
  models::Validator validate_;
};

std::shared_ptr<AuthHandler> NewAuthHandler(std::shared_ptr<service::AuthService> authService);

}  // namespace kb::handlers
