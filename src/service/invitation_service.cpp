// Invitations and their acceptance.
#include "service/invitation_service.hpp"

#include "common/opaque_secret.hpp"
#include "logger/logger.hpp"
#include "repository/invitation_repository.hpp"
#include "repository/organization_repository.hpp"
#include "repository/user_repository.hpp"
#include "service/validation_error.hpp"

namespace kb::service {

namespace {

// Creates, lists, deletes and accepts invitations. Creating one generates a random token, stores
// its digest with an expiry time and returns the token itself to the caller. Accepting hashes the
// password, then in one transaction takes the invitation by the token's digest and creates the
// user from the stored organization, e-mail and role. A login token is generated after the commit.
constexpr std::string_view kEmailTaken = "User with this email already exists";
constexpr std::string_view kInvalidInvitation = "Invalid or expired invitation";
// 256 bits: far beyond guessing, and 43 URL-safe characters.
constexpr std::size_t kTokenBytes = 32;

// Adds a span in nanoseconds to a time and brings nanos back into 0 to 999,999,999. From 10 s and
// 900,000,000 ns, adding 1,500,000,000 gives 1,400,000,000 ns, which becomes 12 s and 400,000,000
// ns.
Timestamp Later(Timestamp at, std::int64_t nanoseconds) {
  constexpr std::int64_t kBillion = 1'000'000'000;
  std::int64_t nanos = at.nanos + nanoseconds % kBillion;
  at.unix_seconds += nanoseconds / kBillion + nanos / kBillion;
  nanos %= kBillion;
  // C++ remainders keep the sign of the dividend, so a negative span can leave nanos below zero. A
  // second is then borrowed: 200,000,000 minus 500,000,000 gives -300,000,000, stored as
  // 700,000,000 with one second less.
  if (nanos < 0) {
    nanos += kBillion;
    --at.unix_seconds;
  }
  at.nanos = static_cast<std::int32_t>(nanos);
  return at;
}

class invitationService final : public InvitationService {
 public:
  invitationService(std::shared_ptr<repository::InvitationRepository> invitationRepo,
                    std::shared_ptr<repository::OrganizationRepository> orgRepo,
                    std::shared_ptr<repository::UserRepository> userRepo,
                    std::shared_ptr<jwt::JWTService> jwtService,
                    std::shared_ptr<password::HashingQueue> hashing, std::int64_t ttl)
      : invitationRepo_(std::move(invitationRepo)),
        orgRepo_(std::move(orgRepo)),
        userRepo_(std::move(userRepo)),
        jwtService_(std::move(jwtService)),
        hashing_(std::move(hashing)),
        ttl_(ttl),
        logger_(logger::NewServiceLogger()) {}

  boost::asio::awaitable<Result<models::CreatedInvitation>> CreateInvitation(
      Context ctx, Uuid orgID, models::CreateInvitationRequest request) override {
    if (auto existing = co_await userRepo_->GetByEmail(ctx, request.Email); existing) {
      co_return Fail(Error{std::string(kEmailTaken), ErrorKind::Conflict});
    }
    auto token = NewOpaqueSecret("", kTokenBytes);
    if (!token) co_return Fail(std::move(token.error()));
    // The e-mail and role are moved out of the request here, so use the invitation's copies from
    // this point on.
    models::Invitation invitation{Uuid::NewV4(), std::move(request.Email), std::move(request.Role),
                                  Later(Timestamp::Now(), ttl_)};
    // The store receives the digest, not the token. AcceptInvitation has to digest the presented
    // token with the same function, or no invitation would match.
    if (auto created =
            co_await invitationRepo_->Create(ctx, orgID, invitation, SecretDigest(*token));
        !created) {
      logger_->Error("Failed to create invitation: ", created.error());
      co_return Fail(std::move(created.error()));
    }
    logger_->Info("Invitation created with ID: ", invitation.ID);
    co_return models::CreatedInvitation{invitation.ID, std::move(invitation.Email),
                                        std::move(invitation.Role), std::move(*token),
                                        invitation.ExpiresAt};
  }

  boost::asio::awaitable<Result<std::vector<models::Invitation>>> ListInvitations(
      Context ctx, Uuid orgID) override {
    co_return co_await invitationRepo_->List(ctx, orgID);
  }

  boost::asio::awaitable<Result<void>> DeleteInvitation(Context ctx, Uuid orgID, Uuid id) override {
    co_return co_await invitationRepo_->Delete(ctx, orgID, id);
  }

  boost::asio::awaitable<Result<models::LoginResponse>> AcceptInvitation(
      Context ctx, models::AcceptInvitationRequest request) override {
    // Hashed before the transaction, so that no connection is held while
    // bcrypt runs.
    auto hash = co_await hashing_->Hash(ctx, std::move(request.Password));
    if (!hash) co_return Fail(std::move(hash.error()));

    // Each early return from here to the commit destroys the transaction uncommitted, so the
    // invitation is not used up when a later step fails.
    auto unit = co_await invitationRepo_->Begin(ctx);
    if (!unit) co_return Fail(std::move(unit.error()));
    database::Transaction& tx = **unit;
    auto taken = co_await invitationRepo_->Take(ctx, tx, SecretDigest(request.Token));
    if (!taken) {
      // Just NotFound is turned into the client's message; other errors of the store pass through
      // unchanged, so an outage does not look like a bad token.
      if (taken.error().kind == ErrorKind::NotFound) {
        co_return Fail(ValidationError(std::string(kInvalidInvitation)));
      }
      co_return Fail(std::move(taken.error()));
    }
    // Organization, e-mail and role come from the stored invitation, not from the request, so the
    // invited person cannot choose them.
    models::User user;
    user.ID = Uuid::NewV4();
    user.OrganizationID = taken->organizationID;
    user.Email = std::move(taken->email);
    user.Role = std::move(taken->role);
    user.CreatedAt = Timestamp::Now();
    if (auto created = co_await userRepo_->Create(ctx, tx, user, *hash); !created) {
      // Catches an e-mail that became a user's after the invitation was made, which the check in
      // CreateInvitation could not see.
      if (created.error().kind == ErrorKind::Duplicate) {
        co_return Fail(Error{std::string(kEmailTaken), ErrorKind::Conflict});
      }
      logger_->Error("Failed to create user: ", created.error());
      co_return Fail(std::move(created.error()));
    }
    // Read before the commit although the response alone needs it: if it fails, the user is not
    // created and the invitation can still be accepted.
    auto org = co_await orgRepo_->GetByID(ctx, user.OrganizationID);
    if (!org) co_return Fail(std::move(org.error()));
    if (auto committed = co_await tx.Commit(ctx); !committed) {
      co_return Fail(std::move(committed.error()));
    }
    logger_->Info("Invitation accepted by user with ID: ", user.ID);
    // Comes after the commit, so no token is issued for a user whose creation was rolled back.
    auto token = jwtService_->GenerateToken(user.ID, user.OrganizationID, user.Email, user.Role);
    if (!token) co_return Fail(std::move(token.error()));
    co_return models::LoginResponse{
        std::move(*token), {user.ID, user.Email, user.Role}, {org->ID, org->Name, org->Type}};
  }

 private:
  std::shared_ptr<repository::InvitationRepository> invitationRepo_;
  std::shared_ptr<repository::OrganizationRepository> orgRepo_;
  std::shared_ptr<repository::UserRepository> userRepo_;
  std::shared_ptr<jwt::JWTService> jwtService_;
  std::shared_ptr<password::HashingQueue> hashing_;
  // In nanoseconds, as Later expects.
  const std::int64_t ttl_;
  std::unique_ptr<logger::Logger> logger_;
};

}  // namespace

std::shared_ptr<InvitationService> NewInvitationService(
    std::shared_ptr<repository::InvitationRepository> invitationRepo,
    std::shared_ptr<repository::OrganizationRepository> orgRepo,
    std::shared_ptr<repository::UserRepository> userRepo,
    std::shared_ptr<jwt::JWTService> jwtService, std::shared_ptr<password::HashingQueue> hashing,
    std::int64_t ttlNanoseconds) {
  return std::make_shared<invitationService>(std::move(invitationRepo), std::move(orgRepo),
                                             std::move(userRepo), std::move(jwtService),
                                             std::move(hashing), ttlNanoseconds);
}

}  // namespace kb::service
