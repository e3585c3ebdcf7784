// The authentication service: registration of an organization with its first
// user, and login by e-mail and password. Both answer with a token.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include "auth/jwt/jwt_service.hpp"
#include "auth/password/hashing_queue.hpp"
#include "common/context.hpp"
#include "common/error.hpp"
#include "models/records.hpp"

// The stores are reached through their interfaces only; the implementation
// includes their headers.
namespace kb::repository {
class OrganizationRepository;
class UserRepository;
}  // namespace kb::repository

namespace kb::service {

class AuthService {
 public:
  virtual ~AuthService() = default;

  // ValidationError "User with this email already exists", also when a
  // registration of the same e-mail running at once wins the user insert;
  // otherwise the store's, the hashing, the token or the commit error
  // unchanged (an ErrorKind::Busy one when the hashing queue is full). The
  // organization and the user are written in one transaction, so a failure
  // leaves neither.
  virtual boost::asio::awaitable<Result<models::LoginResponse>> Register(
      Context ctx, models::RegisterRequest request) = 0;

  // ValidationError "Invalid email or password" for any look-up failure or a
  // wrong password; ErrorKind::Busy when the hashing queue is full; the
  // token or organization look-up error unchanged.
  virtual boost::asio::awaitable<Result<models::LoginResponse>> Login(
      Context ctx, models::LoginRequest request) = 0;
};

// bcrypt runs on hashing's threads, never on the calling I/O thread.
std::shared_ptr<AuthService> NewAuthService(
    std::shared_ptr<repository::OrganizationRepository> orgRepo,
    std::shared_ptr<repository::UserRepository> userRepo,
    std::shared_ptr<jwt::JWTService> jwtService,
    std::shared_ptr<password::HashingQueue> hashing);

}  // namespace kb::service
