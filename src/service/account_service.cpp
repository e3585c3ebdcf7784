// Logging out and changing the password.
#include "service/account_service.hpp"

#include "logger/logger.hpp"
#include "repository/organization_repository.hpp"
#include "repository/revocation_repository.hpp"
#include "repository/user_repository.hpp"
#include "service/credential_service.hpp"
#include "service/validation_error.hpp"

namespace kb::service {

namespace {

// Ends a user's older tokens, on logout alone or together with a new password. Both methods take
// one revocation instant from the credential service, write it to the store, and only then report
// the same instant through Revoked. A failed write returns before that call, so the credential
// service is not told of a revocation that the store refused.
constexpr std::string_view kInvalidCurrent = "Invalid current password";

class accountService final : public AccountService {
 public:
  accountService(std::shared_ptr<repository::OrganizationRepository> orgRepo,
                 std::shared_ptr<repository::UserRepository> userRepo,
                 std::shared_ptr<repository::RevocationRepository> revocationRepo,
                 std::shared_ptr<CredentialService> credentials,
                 std::shared_ptr<jwt::JWTService> jwtService,
                 std::shared_ptr<password::HashingQueue> hashing)
      : orgRepo_(std::move(orgRepo)),
        userRepo_(std::move(userRepo)),
        revocationRepo_(std::move(revocationRepo)),
        credentials_(std::move(credentials)),
        jwtService_(std::move(jwtService)),
        hashing_(std::move(hashing)),
        logger_(logger::NewServiceLogger()) {}

  boost::asio::awaitable<Result<void>> Logout(Context ctx, Uuid userID) override {
    const std::int64_t instant = credentials_->RevocationInstant();
    if (auto revoked = co_await revocationRepo_->Record(ctx, {userID, instant}); !revoked) {
      logger_->Error("Failed to log out: ", revoked.error());
      co_return Fail(std::move(revoked.error()));
    }
    credentials_->Revoked(userID, instant);
    co_return Result<void>{};
  }

  boost::asio::awaitable<Result<models::LoginResponse>> ChangePassword(
      Context ctx, Uuid userID, models::ChangePasswordRequest request) override {
    auto user = co_await userRepo_->GetByID(ctx, userID);
    // A failed lookup gets the same answer as a wrong password, so the reply does not tell the two
    // apart.
    if (!user) co_return Fail(ValidationError(std::string(kInvalidCurrent)));
    auto match =
        co_await hashing_->Check(ctx, std::move(request.CurrentPassword), user->PasswordHash);
    // Two different failures: an empty result means the check could not be made, for instance
    // because the queue is full, while a false inside it means the password is wrong.
    if (!match) co_return Fail(std::move(match.error()));
    if (!*match) co_return Fail(ValidationError(std::string(kInvalidCurrent)));
    auto hash = co_await hashing_->Hash(ctx, std::move(request.NewPassword));
    if (!hash) co_return Fail(std::move(hash.error()));

    // Taken after the slow hashing, so that tokens issued while the hash was being computed are
    // revoked too.
    const std::int64_t instant = credentials_->RevocationInstant();
    if (auto changed = co_await userRepo_->ChangePassword(ctx, userID, *hash, instant); !changed) {
      logger_->Error("Failed to change password: ", changed.error());
      co_return Fail(std::move(changed.error()));
    }
    credentials_->Revoked(userID, instant);
    logger_->Info("Password changed for user with ID: ", userID);

    // The new token is made after the revocation instant is taken; one made earlier would be
    // voided along with the old ones. Its claims come from the user as read at the start.
    auto token =
        jwtService_->GenerateToken(user->ID, user->OrganizationID, user->Email, user->Role);
    // From here on the new password and the revocation are already stored, so an error returned
    // below does not undo them.
    if (!token) co_return Fail(std::move(token.error()));
    auto org = co_await orgRepo_->GetByID(ctx, user->OrganizationID);
    if (!org) co_return Fail(std::move(org.error()));
    co_return models::LoginResponse{
        std::move(*token), {user->ID, user->Email, user->Role}, {org->ID, org->Name, org->Type}};
  }

 private:
  std::shared_ptr<repository::OrganizationRepository> orgRepo_;
  std::shared_ptr<repository::UserRepository> userRepo_;
  std::shared_ptr<repository::RevocationRepository> revocationRepo_;
  std::shared_ptr<CredentialService> credentials_;
  std::shared_ptr<jwt::JWTService> jwtService_;
  std::shared_ptr<password::HashingQueue> hashing_;
  std::unique_ptr<logger::Logger> logger_;
};

}  // namespace

std::shared_ptr<AccountService> NewAccountService(
    std::shared_ptr<repository::OrganizationRepository> orgRepo,
    std::shared_ptr<repository::UserRepository> userRepo,
    std::shared_ptr<repository::RevocationRepository> revocationRepo,
    std::shared_ptr<CredentialService> credentials, std::shared_ptr<jwt::JWTService> jwtService,
    std::shared_ptr<password::HashingQueue> hashing) {
  return std::make_shared<accountService>(std::move(orgRepo), std::move(userRepo),
                                          std::move(revocationRepo), std::move(credentials),
                                          std::move(jwtService), std::move(hashing));
}

}  // namespace kb::service
