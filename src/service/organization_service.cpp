// The caller's organization and its members.
#include "service/organization_service.hpp"

#include "logger/logger.hpp"
#include "repository/member_repository.hpp"
#include "repository/organization_repository.hpp"
#include "service/checked_change.hpp"
#include "service/credential_service.hpp"

namespace kb::service {

namespace {

// Reads and changes one organization and its members through two stores, and cuts a stored
// organization down to the id, name and type that answers carry. The plain update reads the row,
// overwrites it and writes it back, while the conditional one gives CheckedChange a read step and
// a change step that share the row last read. Member changes take a revocation instant first, pass
// it to the store along with the change, and report it to the credential service once the store
// has succeeded.
models::OrganizationResponse ResponseOf(const models::Organization& org) {
  return {org.ID, org.Name, org.Type};
}

class organizationService final : public OrganizationService {
 public:
  organizationService(std::shared_ptr<repository::OrganizationRepository> orgRepo,
                      std::shared_ptr<repository::MemberRepository> memberRepo,
                      std::shared_ptr<CredentialService> credentials)
      : orgRepo_(std::move(orgRepo)),
        memberRepo_(std::move(memberRepo)),
        credentials_(std::move(credentials)),
        logger_(logger::NewServiceLogger()) {}

  boost::asio::awaitable<Result<models::OrganizationResponse>> GetOrganization(
      Context ctx, Uuid orgID) override {
    auto org = co_await orgRepo_->GetByID(ctx, orgID);
    if (!org) co_return Fail(std::move(org.error()));
    co_return ResponseOf(*org);
  }

  boost::asio::awaitable<Result<models::OrganizationResponse>> UpdateOrganization(
      Context ctx, Uuid orgID, models::UpdateOrganizationRequest request) override {
    auto org = co_await orgRepo_->GetByID(ctx, orgID);
    if (!org) co_return Fail(std::move(org.error()));
    // Only these two fields are overwritten on the row just read, so whatever else it holds goes
    // back to the store as it was.
    org->Name = std::move(request.Name);
    org->Type = std::move(request.Type);
    if (auto updated = co_await orgRepo_->Update(ctx, *org); !updated) {
      logger_->Error("Failed to update organization: ", updated.error());
      co_return Fail(std::move(updated.error()));
    }
    co_return ResponseOf(*org);
  }

  boost::asio::awaitable<Result<models::CheckedWrite<models::OrganizationResponse>>>
  UpdateOrganizationIf(Context ctx, Uuid orgID, models::UpdateOrganizationRequest request,
                       models::RecordCheck<models::OrganizationResponse> check) override {
    // The store's row is what the change is guarded by; the client's check
    // reads the organization as its answers show it.
    models::Organization stored;
    // Each run refreshes stored, so change relies on a read having come before it. The lambdas
    // capture by reference; that holds because this coroutine's frame, with its locals and
    // parameters, lives until the awaited CheckedChange ends.
    auto read = [&]() -> boost::asio::awaitable<Result<models::OrganizationResponse>> {
      auto org = co_await orgRepo_->GetByID(ctx, orgID);
      if (!org) co_return Fail(std::move(org.error()));
      stored = std::move(*org);
      co_return ResponseOf(stored);
    };
    // Ignores the answer form it is handed and starts from stored, because the answer lacks the
    // rest of the row. Name and type are copied out of request, not moved, so the step still finds
    // them if it is run again.
    auto change = [&](const models::OrganizationResponse&)
        -> boost::asio::awaitable<Result<models::OrganizationResponse>> {
      models::Organization changed = stored;
      changed.Name = request.Name;
      changed.Type = request.Type;
      // Takes the new row and the row as read: stored has to stay untouched up to here, since it
      // is what the store guards the write with.
      if (auto updated = co_await orgRepo_->UpdateIfUnchanged(ctx, changed, stored); !updated) {
        co_return Fail(LoggedUnlessRaced(*logger_, std::move(updated.error()),
                                         "Failed to update organization: "));
      }
      co_return ResponseOf(changed);
    };
    co_return co_await CheckedChange(read, check, change);
  }

  boost::asio::awaitable<Result<std::vector<models::Member>>> ListMembers(Context ctx,
                                                                          Uuid orgID) override {
    co_return co_await memberRepo_->List(ctx, orgID);
  }

  boost::asio::awaitable<Result<models::Member>> UpdateMember(
      Context ctx, Uuid orgID, Uuid userID, models::UpdateMemberRequest request) override {
    // Taken before the write and used twice, so that the store and this instance's credential
    // service void the member's tokens up to the same instant.
    const std::int64_t instant = credentials_->RevocationInstant();
    auto member =
        co_await memberRepo_->ChangeRole(ctx, orgID, userID, std::move(request.Role), instant);
    if (!member) co_return Fail(std::move(member.error()));
    // Reached only after the store accepted the change; a refused one, such as for the last admin,
    // leaves this instance's view of the tokens as it was.
    credentials_->Revoked(userID, instant);
    logger_->Info("Member role changed: ", userID);
    co_return std::move(*member);
  }

  boost::asio::awaitable<Result<void>> RemoveMember(Context ctx, Uuid orgID, Uuid userID) override {
    // The same order as in UpdateMember: instant, store, then the credential service with that
    // same instant.
    const std::int64_t instant = credentials_->RevocationInstant();
    if (auto removed = co_await memberRepo_->Remove(ctx, orgID, userID, instant); !removed) {
      co_return Fail(std::move(removed.error()));
    }
    credentials_->Revoked(userID, instant);
    logger_->Info("Member removed: ", userID);
    co_return Result<void>{};
  }

 private:
  std::shared_ptr<repository::OrganizationRepository> orgRepo_;
  std::shared_ptr<repository::MemberRepository> memberRepo_;
  std::shared_ptr<CredentialService> credentials_;
  std::unique_ptr<logger::Logger> logger_;
};

}  // namespace

std::shared_ptr<OrganizationService> NewOrganizationService(
    std::shared_ptr<repository::OrganizationRepository> orgRepo,
    std::shared_ptr<repository::MemberRepository> memberRepo,
    std::shared_ptr<CredentialService> credentials) {
  return std::make_shared<organizationService>(std::move(orgRepo), std::move(memberRepo),
                                               std::move(credentials));
}

}  // namespace kb::service
