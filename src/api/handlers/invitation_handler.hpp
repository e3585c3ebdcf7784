// The invitation endpoints: creating, listing and deleting them (protected,
// the caller's organization only) and accepting one (public).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "models/validator.hpp"
#include "service/invitation_service.hpp"

namespace kb::handlers {

class InvitationHandler {
 public:
  explicit InvitationHandler(std::shared_ptr<service::InvitationService> invitationService)
      : invitationService_(std::move(invitationService)) {}

  // POST /api/organizations/:id/invitations: 201 with the token, shown only
  // here; 409 "User with this email already exists".
  boost::asio::awaitable<void> CreateInvitation(http::Request& req, http::Response& res);
  // GET /api/organizations/:id/invitations: 200 the pending ones, no tokens.
  boost::asio::awaitable<void> GetInvitations(http::Request& req, http::Response& res);
  // DELETE /api/organizations/:id/invitations/:invitation_id: 204; 400
  // "Invalid invitation ID"; 404 "Invitation not found".
  boost::asio::awaitable<void> DeleteInvitation(http::Request& req, http::Response& res);
  // POST /api/auth/accept-invitation (public): 201 LoginResponse; 400
  // "Invalid or expired invitation"; 409 when the e-mail is taken; 503 when
  // password hashing is full.
  boost::asio::awaitable<void> AcceptInvitation(http::Request& req, http::Response& res);

 private:
  std::shared_ptr<service::InvitationService> invitationService_;
  models::Validator validate_;
};

std::shared_ptr<InvitationHandler> NewInvitationHandler(
    std::shared_ptr<service::InvitationService> invitationService);

}  // namespace kb::handlers
