// The caller's own sign-in (protected, every role): logging out and
// changing the password.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "models/validator.hpp"
#include "service/account_service.hpp"

namespace kb::handlers {

class AccountHandler {
 public:
  explicit AccountHandler(std::shared_ptr<service::AccountService> accountService)
      : accountService_(std::move(accountService)) {}

  // POST /api/auth/logout: 204; every token of the caller issued so far
  // stops counting. With an API key, nothing changes.
  boost::asio::awaitable<void> Logout(http::Request& req, http::Response& res);
  // PUT /api/auth/password: 200 LoginResponse with a fresh token; 400
  // "Invalid request body", "Validation failed" or "Invalid current
  // password"; 503 when password hashing is full.
  boost::asio::awaitable<void> ChangePassword(http::Request& req, http::Response& res);

 private:
  std::shared_ptr<service::AccountService> accountService_;
  models::Validator validate_;
};

std::shared_ptr<AccountHandler> NewAccountHandler(
    std::shared_ptr<service::AccountService> accountService);

}  // namespace kb::handlers
