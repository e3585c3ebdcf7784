// Registration and login.
#include "service/auth_service.hpp"

#include "repository/organization_repository.hpp"
#include "repository/user_repository.hpp"

#include <chrono>

#include "logger/logger.hpp"
#include "service/validation_error.hpp"

namespace kb::service {

namespace {

// Login gives this one text both when the look-up fails and when the password does not match, so
// the answer does not tell the two apart.
constexpr std::string_view kInvalidCredentials = "Invalid email or password";
constexpr std::string_view kEmailTaken = "User with this email already exists";

// Whole seconds since the Unix epoch, the fraction cut off: 1000.9 s gives 1000.
std::int64_t NowUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Picks the fields that leave the service one by one, so the password hash a looked-up user
// carries stays out of the response.
models::LoginResponse MakeResponse(std::string token, const models::User& user,
                                   const models::Organization& org) {
  return {std::move(token), {user.ID, user.Email, user.Role}, {org.ID, org.Name, org.Type}};
}

// Registration and login over the two stores, the token service and the hashing queue. The members
// are set once in the constructor and shared by all calls; what belongs to one request lives in
// its coroutine's frame.
class authService final : public AuthService {
 public:
  authService(std::shared_ptr<repository::OrganizationRepository> orgRepo,
              std::shared_ptr<repository::UserRepository> userRepo,
              std::shared_ptr<jwt::JWTService> jwtService,
              std::shared_ptr<password::HashingQueue> hashing)
      : orgRepo_(std::move(orgRepo)),
        userRepo_(std::move(userRepo)),
        jwtService_(std::move(jwtService)),
        logger_(logger::NewServiceLogger()),
        hashing_(std::move(hashing)) {}

  // The order matters: look up the e-mail, open the transaction, insert the organization, hash the
  // password, insert the user, make the token, commit. The request is taken by value because its
  // fields are moved into the records along the way.
  boost::asio::awaitable<Result<models::LoginResponse>> Register(
      Context ctx, models::RegisterRequest request) override {
    logger_->Info("Starting registration process");

    // Any look-up failure, a database failure included, means "not registered".
    if (auto existing = co_await userRepo_->GetByEmail(ctx, request.UserEmail); existing) {
      logger_->Error(kEmailTaken);
      co_return Fail(ValidationError(std::string(kEmailTaken)));
    }

    models::Organization org;
    org.ID = Uuid::NewV4();
    models::JSON settings;
    // Kept as a number inside the settings JSON, apart from org.CreatedAt, which comes from its
    // own clock reading below.
    settings["created_at"] = NowUnixSeconds();
    org.Name = std::move(request.OrganizationName);
    org.Type = std::move(request.OrganizationType);
    org.Settings = std::move(settings);
    org.CreatedAt = Timestamp::Now();

    // The organization and its user are one unit of work: any failure from
    // here on returns with the transaction uncommitted, which rolls it back.
    logger_->Info("Creating organization with ID: ", org.ID);
    auto unit = co_await orgRepo_->Begin(ctx);
    if (!unit) {
      logger_->Error("Failed to create organization: ", unit.error());
      co_return Fail(std::move(unit.error()));
    }
    // tx refers to the object that unit holds, so unit has to stay in scope until the commit. Both
    // stores are given this same tx; a write made without it would not be rolled back with the
    // others.
    database::Transaction& tx = **unit;
    if (auto created = co_await orgRepo_->Create(ctx, tx, org); !created) {
      logger_->Error("Failed to create organization: ", created.error());
      co_return Fail(std::move(created.error()));
    }
    logger_->Info("Organization created successfully");

    // The password is moved into the queue, so request.UserPassword must not be read after this
    // line.
    auto hash = co_await hashing_->Hash(ctx, std::move(request.UserPassword));
    if (!hash) {
      logger_->Error("Failed to hash password: ", hash.error());
      co_return Fail(std::move(hash.error()));
    }
    logger_->Info("Password hashed successfully");

    models::User user;
    user.ID = Uuid::NewV4();
    user.OrganizationID = org.ID;
    // The look-up above was the last reader of request.UserEmail; from here on the address is in
    // user.Email.
    user.Email = std::move(request.UserEmail);
    // The role goes into the user's row, the token and the response alike.
    user.Role = "admin";
    user.CreatedAt = Timestamp::Now();

    logger_->Info("Creating user with ID: ", user.ID);
    // The hash travels as its own argument, and user.PasswordHash stays unset, so this user record
    // is not a complete copy of the stored row.
    if (auto created = co_await userRepo_->Create(ctx, tx, user, *hash); !created) {
      logger_->Error("Failed to create user: ", created.error());
      // A registration of the same e-mail that passed the look-up at the same
      // time won the unique index: the answer is the one a later duplicate gets.
      if (created.error().kind == ErrorKind::Duplicate) {
        co_return Fail(ValidationError(std::string(kEmailTaken)));
      }
      co_return Fail(std::move(created.error()));
    }
    logger_->Info("User created successfully");

    // The token is made before the commit, so a failure here still rolls back both rows. After the
    // commit, the same failure would leave a registered account behind an error answer.
    auto token = jwtService_->GenerateToken(user.ID, org.ID, user.Email, user.Role);
    if (!token) {
      logger_->Error("Failed to generate token: ", token.error());
      co_return Fail(std::move(token.error()));
    }
    logger_->Info("JWT token generated successfully");

    // The token reaches the caller only once this succeeds; when the commit fails it is dropped,
    // since its user and organization were not stored.
    if (auto committed = co_await tx.Commit(ctx); !committed) {
      logger_->Error("Failed to commit registration: ", committed.error());
      co_return Fail(std::move(committed.error()));
    }

    co_return MakeResponse(std::move(*token), user, org);
  }

  boost::asio::awaitable<Result<models::LoginResponse>> Login(
      Context ctx, models::LoginRequest request) override {
    auto user = co_await userRepo_->GetByEmail(ctx, request.Email);
    if (!user) co_return Fail(ValidationError(std::string(kInvalidCredentials)));

    // Two levels of result: the outer one says whether the check could run, the inner bool whether
    // the password matched. A full queue therefore returns its own error and is not reported as a
    // wrong password.
    auto match = co_await hashing_->Check(ctx, std::move(request.Password), user->PasswordHash);
    if (!match) co_return Fail(std::move(match.error()));
    if (!*match) co_return Fail(ValidationError(std::string(kInvalidCredentials)));

    // The claims come from the stored user, not from the request.
    auto token =
        jwtService_->GenerateToken(user->ID, user->OrganizationID, user->Email, user->Role);
    if (!token) co_return Fail(std::move(token.error()));

    // Needed for the organization's name and type in the response; when it fails, the token made
    // above is discarded.
    auto org = co_await orgRepo_->GetByID(ctx, user->OrganizationID);
    if (!org) co_return Fail(std::move(org.error()));

    co_return MakeResponse(std::move(*token), *user, *org);
  }

 private:
  std::shared_ptr<repository::OrganizationRepository> orgRepo_;
  std::shared_ptr<repository::UserRepository> userRepo_;
  std::shared_ptr<jwt::JWTService> jwtService_;
  std::unique_ptr<logger::Logger> logger_;
  std::shared_ptr<password::HashingQueue> hashing_;
};

}  // namespace

std::shared_ptr<AuthService> NewAuthService(
    std::shared_ptr<repository::OrganizationRepository> orgRepo,
    std::shared_ptr<repository::UserRepository> userRepo,
    std::shared_ptr<jwt::JWTService> jwtService,
    std::shared_ptr<password::HashingQueue> hashing) {
  return std::make_shared<authService>(std::move(orgRepo), std::move(userRepo),
                                       std::move(jwtService), std::move(hashing));
}

}  // namespace kb::service
