// The account service: what a signed-in user does to their own sign-in,
// logging out (every token issued so far stops counting) and changing the
// password (the older tokens stop counting, a fresh one is handed back).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "auth/jwt/jwt_service.hpp"
#include "auth/password/hashing_queue.hpp"
#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "models/records.hpp"

namespace kb::repository {
class OrganizationRepository;
class RevocationRepository;
class UserRepository;
}  // namespace kb::repository

namespace kb::service {

class CredentialService;

class AccountService {
 public:
  virtual ~AccountService() = default;

  // The store's error unchanged.
  virtual boost::asio::awaitable<Result<void>> Logout(Context ctx, Uuid userID) = 0;
  // ValidationError "Invalid current password" for a wrong current password
  // or an unknown user; Busy when password hashing is full.
  virtual boost::asio::awaitable<Result<models::LoginResponse>> ChangePassword(
      Context ctx, Uuid userID, models::ChangePasswordRequest request) = 0;
};

std::shared_ptr<AccountService> NewAccountService(
    std::shared_ptr<repository::OrganizationRepository> orgRepo,
    std::shared_ptr<repository::UserRepository> userRepo,
    std::shared_ptr<repository::RevocationRepository> revocationRepo,
    std::shared_ptr<CredentialService> credentials, std::shared_ptr<jwt::JWTService> jwtService,
    std::shared_ptr<password::HashingQueue> hashing);

}  // namespace kb::service
