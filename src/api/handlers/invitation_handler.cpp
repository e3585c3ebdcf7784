// The invitation endpoints.
#include "api/handlers/invitation_handler.hpp"

#include "api/handlers/failure_statuses.hpp"
#include "api/handlers/request_steps.hpp"

namespace kb::handlers {

namespace {
// Names its own path parameter because ":id" in the same route is already the organization.
constexpr PathId kInvitationID{"invitation_id", "Invalid invitation ID"};
}  // namespace

// Runs admission, then body, then service. When a step yields nothing the handler just returns,
// since the step was given res to answer on.
boost::asio::awaitable<void> InvitationHandler::CreateInvitation(http::Request& req,
                                                                 http::Response& res) {
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  auto body = BindBody<models::CreateInvitationRequest>(req, res, validate_);
  if (!body) co_return;
  // in->id is the organization admitted above. The body is moved into the call and must not be
  // read after it.
  auto created = co_await invitationService_->CreateInvitation(req.Ctx(), in->id, std::move(*body));
  if (!created) co_return WriteFailure(res, failures::kCreateInvitation, created.error());
  WriteRecord(res, 201, *created);
}

// Needs no body or second id, so admission is the one step before the service is asked.
boost::asio::awaitable<void> InvitationHandler::GetInvitations(http::Request& req,
                                                               http::Response& res) {
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  auto list = co_await invitationService_->ListInvitations(req.Ctx(), in->id);
  if (!list) co_return WriteFailure(res, failures::kListInvitations, list.error());
  // The list is moved into a models::List, which gives WriteRecord a record type to render.
  WriteRecord(res, 200, models::List<models::Invitation>(std::move(*list)));
}

boost::asio::awaitable<void> InvitationHandler::DeleteInvitation(http::Request& req,
                                                                 http::Response& res) {
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  // Parsed after admission, so a caller who is not admitted gets that answer whatever the
  // invitation id looks like.
  auto id = PathIdentifier(req, res, kInvitationID);
  if (!id) co_return;
  // Passes the organization along with the invitation id, so the service can tell an invitation of
  // another organization from one of this one.
  auto deleted = co_await invitationService_->DeleteInvitation(req.Ctx(), in->id, *id);
  if (!deleted) co_return WriteFailure(res, failures::kDeleteInvitation, deleted.error());
  res.NoContent();
}

// Has no admission step because the caller has no account yet: everything the service gets comes
// from the validated body.
boost::asio::awaitable<void> InvitationHandler::AcceptInvitation(http::Request& req,
                                                                 http::Response& res) {
  auto body = BindBody<models::AcceptInvitationRequest>(req, res, validate_);
  if (!body) co_return;
  auto accepted = co_await invitationService_->AcceptInvitation(req.Ctx(), std::move(*body));
  if (!accepted) co_return WriteFailure(res, failures::kAcceptInvitation, accepted.error());
  // Answers 201, not 200, since accepting an invitation creates the user.
  WriteRecord(res, 201, *accepted);
}

// Hands its reference to the service on to the handler, which shares ownership for as long as it
// lives.
std::shared_ptr<InvitationHandler> NewInvitationHandler(
    std::shared_ptr<service::InvitationService> invitationService) {
  return std::make_shared<InvitationHandler>(std::move(invitationService));
}

}  // namespace kb::handlers
