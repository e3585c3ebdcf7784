// The organization and member endpoints.
#include "api/handlers/organization_handler.hpp"

#include "api/handlers/conditional_steps.hpp"
#include "api/handlers/failure_statuses.hpp"
#include "api/handlers/request_steps.hpp"

namespace kb::handlers {

namespace {
// The param name must match the route's placeholder, since PathIdentifier looks the value up by
// it; UpdateMember and RemoveMember share this constant and so give the same 400 text.
constexpr PathId kUserID{"user_id", "Invalid user ID"};
}  // namespace

boost::asio::awaitable<void> OrganizationHandler::GetOrganization(http::Request& req,
                                                                  http::Response& res) {
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  // The id comes from the path, yet it equals the caller's own organization:
  // AdmitToOwnOrganization has already answered 404 for any other. The same holds for in->id in
  // the handlers below.
  auto org = co_await organizationService_->GetOrganization(req.Ctx(), in->id);
  if (!org) co_return WriteFailure(res, failures::kGetOrganization, org.error());
  WriteTaggedRecord(req, res, 200, *org);
}

boost::asio::awaitable<void> OrganizationHandler::UpdateOrganization(http::Request& req,
                                                                     http::Response& res) {
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  auto body = BindBody<models::UpdateOrganizationRequest>(req, res, validate_);
  if (!body) co_return;
  // A check taken from the request selects the conditional write, and this branch returns on every
  // path. That is why the plain update below may move from body again: just one of the two moves
  // ever runs.
  if (auto check = IfMatchCheck<models::OrganizationResponse>(req)) {
    auto written = co_await organizationService_->UpdateOrganizationIf(
        req.Ctx(), in->id, std::move(*body), std::move(*check));
    // Two outcomes must be told apart, in this order. A service failure leaves no value to read; a
    // refused write is a successful call whose value has refused set, and it still carries a
    // record, which goes into the precondition answer.
    if (!written) co_return WriteFailure(res, failures::kUpdateOrganization, written.error());
    if (written->refused) co_return WritePreconditionFailed(res, written->record);
    co_return WriteTaggedRecord(req, res, 200, written->record);
  }
  auto org = co_await organizationService_->UpdateOrganization(req.Ctx(), in->id, std::move(*body));
  if (!org) co_return WriteFailure(res, failures::kUpdateOrganization, org.error());
  WriteTaggedRecord(req, res, 200, *org);
}

boost::asio::awaitable<void> OrganizationHandler::GetMembers(http::Request& req,
                                                             http::Response& res) {
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  auto members = co_await organizationService_->ListMembers(req.Ctx(), in->id);
  if (!members) co_return WriteFailure(res, failures::kListMembers, members.error());
  // The list is moved out of the result, so the failure test has to come first and members must
  // not be read afterwards.
  WriteRecord(res, 200, models::List<models::Member>(std::move(*members)));
}

boost::asio::awaitable<void> OrganizationHandler::UpdateMember(http::Request& req,
                                                               http::Response& res) {
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  // The steps run from path to body, and the first that fails writes the one answer. A request
  // with both a malformed user id and a malformed body therefore gets 400 "Invalid user ID", and
  // its body is never decoded.
  auto userID = PathIdentifier(req, res, kUserID);
  if (!userID) co_return;
  auto body = BindBody<models::UpdateMemberRequest>(req, res, validate_);
  if (!body) co_return;
  auto member =
      co_await organizationService_->UpdateMember(req.Ctx(), in->id, *userID, std::move(*body));
  if (!member) co_return WriteFailure(res, failures::kUpdateMember, member.error());
  WriteRecord(res, 200, *member);
}

boost::asio::awaitable<void> OrganizationHandler::RemoveMember(http::Request& req,
                                                               http::Response& res) {
  auto in = AdmitToOwnOrganization(req, res);
  if (!in) co_return;
  auto userID = PathIdentifier(req, res, kUserID);
  if (!userID) co_return;
  // The organization id goes along with the user id, so the service is told which organization the
  // member is to be removed from.
  auto removed = co_await organizationService_->RemoveMember(req.Ctx(), in->id, *userID);
  if (!removed) co_return WriteFailure(res, failures::kRemoveMember, removed.error());
  res.NoContent();
}

std::shared_ptr<OrganizationHandler> NewOrganizationHandler(
    std::shared_ptr<service::OrganizationService> organizationService) {
  return std::make_shared<OrganizationHandler>(std::move(organizationService));
}

}  // namespace kb::handlers
