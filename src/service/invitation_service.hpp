// The invitation service: admins invite people by e-mail with a role; the
// invited accept with the token they were sent and a password of their own,
// becoming members. The token is shown once, at creation, and kept only as
// its digest.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "auth/jwt/jwt_service.hpp"
#include "auth/password/hashing_queue.hpp"
#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "models/records.hpp"

namespace kb::repository {
class InvitationRepository;
class OrganizationRepository;
class UserRepository;
}  // namespace kb::repository

namespace kb::service {

class InvitationService {
 public:
  virtual ~InvitationService() = default;

  // Conflict "User with this email already exists" when a user of any
  // organization has the e-mail; a pending invitation of orgID for it is
  // replaced.
  virtual boost::asio::awaitable<Result<models::CreatedInvitation>> CreateInvitation(
      Context ctx, Uuid orgID, models::CreateInvitationRequest request) = 0;
  virtual boost::asio::awaitable<Result<std::vector<models::Invitation>>> ListInvitations(
      Context ctx, Uuid orgID) = 0;
  // NotFound for an unknown one.
  virtual boost::asio::awaitable<Result<void>> DeleteInvitation(Context ctx, Uuid orgID,
                                                                Uuid id) = 0;
  // The new member and a token for it. ValidationError "Invalid or expired
  // invitation" for a token that is unknown, expired, deleted or accepted
  // already (of two accepts at once, one wins); Conflict when the e-mail
  // became a user's meanwhile; Busy when password hashing is full.
  virtual boost::asio::awaitable<Result<models::LoginResponse>> AcceptInvitation(
      Context ctx, models::AcceptInvitationRequest request) = 0;
};

std::shared_ptr<InvitationService> NewInvitationService(
    std::shared_ptr<repository::InvitationRepository> invitationRepo,
    std::shared_ptr<repository::OrganizationRepository> orgRepo,
    std::shared_ptr<repository::UserRepository> userRepo,
    std::shared_ptr<jwt::JWTService> jwtService, std::shared_ptr<password::HashingQueue> hashing,
    std::int64_t ttlNanoseconds);

}  // namespace kb::service
