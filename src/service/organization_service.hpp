// The organization service: the caller's organization and its members. A
// member's role change or removal voids the member's tokens on every
// instance. The caller's organization is checked by the handlers; every
// call here acts in orgID.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "models/checked_write.hpp"
#include "models/records.hpp"

namespace kb::repository {
class OrganizationRepository;
class MemberRepository;
}  // namespace kb::repository

namespace kb::service {

class CredentialService;

class OrganizationService {
 public:
  virtual ~OrganizationService() = default;

  // The store's error unchanged ("organization not found" is NotFound).
  virtual boost::asio::awaitable<Result<models::OrganizationResponse>> GetOrganization(
      Context ctx, Uuid orgID) = 0;
  // Name and type replaced, settings kept.
  virtual boost::asio::awaitable<Result<models::OrganizationResponse>> UpdateOrganization(
      Context ctx, Uuid orgID, models::UpdateOrganizationRequest request) = 0;
  // The same when check accepts the organization as stored, in one step with
  // the change; refused with the stored organization otherwise.
  virtual boost::asio::awaitable<Result<models::CheckedWrite<models::OrganizationResponse>>>
  UpdateOrganizationIf(Context ctx, Uuid orgID, models::UpdateOrganizationRequest request,
                       models::RecordCheck<models::OrganizationResponse> check) = 0;

  virtual boost::asio::awaitable<Result<std::vector<models::Member>>> ListMembers(Context ctx,
                                                                                  Uuid orgID) = 0;
  // NotFound for an unknown member, Conflict when the last admin would lose
  // the role.
  virtual boost::asio::awaitable<Result<models::Member>> UpdateMember(
      Context ctx, Uuid orgID, Uuid userID, models::UpdateMemberRequest request) = 0;
  // Errors as UpdateMember.
  virtual boost::asio::awaitable<Result<void>> RemoveMember(Context ctx, Uuid orgID,
                                                            Uuid userID) = 0;
};

std::shared_ptr<OrganizationService> NewOrganizationService(
    std::shared_ptr<repository::OrganizationRepository> orgRepo,
    std::shared_ptr<repository::MemberRepository> memberRepo,
    std::shared_ptr<CredentialService> credentials);

}  // namespace kb::service
