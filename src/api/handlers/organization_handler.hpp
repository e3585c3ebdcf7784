// The organization endpoints (protected): the caller's organization and its
// members. An organization id other than the caller's answers 404
// "Organization not found"; failures map as failure_statuses.hpp says.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "models/validator.hpp"
#include "service/organization_service.hpp"

namespace kb::handlers {

class OrganizationHandler {
 public:
  explicit OrganizationHandler(std::shared_ptr<service::OrganizationService> organizationService)
      : organizationService_(std::move(organizationService)) {}

  // GET /api/organizations/:id: 200 {"id", "name", "type"}.
  boost::asio::awaitable<void> GetOrganization(http::Request& req, http::Response& res);
  // PUT /api/organizations/:id: 200 the same form; 400 "Invalid request body"
  // or "Validation failed".
  boost::asio::awaitable<void> UpdateOrganization(http::Request& req, http::Response& res);
  // GET /api/organizations/:id/members: 200 the members, oldest first.
  boost::asio::awaitable<void> GetMembers(http::Request& req, http::Response& res);
  // PUT /api/organizations/:id/members/:user_id: 200 the member; 400
  // "Invalid user ID", "Invalid request body" or "Validation failed"; 404
  // "Member not found"; 409 when the last admin would lose the role.
  boost::asio::awaitable<void> UpdateMember(http::Request& req, http::Response& res);
  // DELETE /api/organizations/:id/members/:user_id: 204; otherwise as UpdateMember.
  boost::asio::awaitable<void> RemoveMember(http::Request& req, http::Response& res);

 private:
  std::shared_ptr<service::OrganizationService> organizationService_;
  models::Validator validate_;
};

std::shared_ptr<OrganizationHandler> NewOrganizationHandler(
    std::shared_ptr<service::OrganizationService> organizationService);

}  // namespace kb::handlers
