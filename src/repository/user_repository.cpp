// The user store on the shared database handle.
#include "repository/user_repository.hpp"

#include <array>

#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

constexpr std::string_view kInsert =
    "INSERT INTO users (id, organization_id, email, password_hash, role, created_at) "
    "VALUES ($1, $2, $3, $4, $5, $6)";
// The e-mail is found through the unique index on its digest (an address of
// any length fits there), then compared in full.
constexpr std::string_view kByEmail =
    "SELECT id, organization_id, email, password_hash, role, created_at FROM users "
    "WHERE digest(email, 'sha256') = digest($1::text, 'sha256') AND email = $1";
constexpr std::string_view kByID =
    "SELECT id, organization_id, email, password_hash, role, created_at FROM users "
    "WHERE id = $1";

// The six columns of the first row; the error is the bare cause.
Result<models::User> ScanUser(const database::QueryResult& result) {
  models::User user;
  auto id = Uuid::Parse(result.Get(0, 0));
  auto org = Uuid::Parse(result.Get(0, 1));
  if (!id || !org) return Fail("invalid UUID in users row");
  auto created = Timestamp::Parse(result.Get(0, 5));
  if (!created) return Fail("invalid timestamp in users row");
  user.ID = *id;
  user.OrganizationID = *org;
  user.Email = result.Get(0, 2);
  user.PasswordHash = result.Get(0, 3);
  user.Role = result.Get(0, 4);
  user.CreatedAt = *created;
  return user;
}

class userRepository final : public UserRepository {
 public:
  explicit userRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  boost::asio::awaitable<Result<void>> Create(Context ctx, const models::User& user,
                                              std::string_view passwordHash) override {
    co_return co_await Insert(*db_, ctx, user, passwordHash);
  }

  boost::asio::awaitable<Result<void>> Create(Context ctx, database::Transaction& tx,
                                              const models::User& user,
                                              std::string_view passwordHash) override {
    co_return co_await Insert(tx, ctx, user, passwordHash);
  }

  boost::asio::awaitable<Result<models::User>> GetByEmail(Context ctx,
                                                          std::string_view email) override {
    const std::array<database::Param, 1> params = {email};
    co_return Read(co_await db_->Query(ctx, kByEmail, params));
  }

  boost::asio::awaitable<Result<models::User>> GetByID(Context ctx, Uuid id) override {
    const auto text = id.ToChars();
    const std::array<database::Param, 1> params = {IdParam(text)};
    co_return Read(co_await db_->Query(ctx, kByID, params));
  }

 private:
  static boost::asio::awaitable<Result<void>> Insert(database::Session& session, Context ctx,
                                                     const models::User& user,
                                                     std::string_view passwordHash) {
    const auto id = user.ID.ToChars();
    const auto org = user.OrganizationID.ToChars();
    const std::string created = user.CreatedAt.Format();
    const std::array<database::Param, 6> params = {
        IdParam(id), IdParam(org), user.Email, passwordHash, user.Role, created,
    };
    auto result = co_await RunStatement(session, ctx, kInsert, params, "failed to create user");
    if (!result) co_return Fail(std::move(result.error()));
    co_return Result<void>{};
  }

  static Result<models::User> Read(Result<database::QueryResult> result) {
    if (!result) return Fail(Wrap("failed to get user", result.error()));
    if (result->Rows() == 0) return Fail("user not found");
    auto user = ScanUser(*result);
    if (!user) return Fail(Wrap("failed to get user", user.error()));
    return user;
  }

  std::shared_ptr<database::Handle> db_;
};

}  // namespace

std::shared_ptr<UserRepository> NewUserRepository(std::shared_ptr<database::Handle> db) {
  return std::make_shared<userRepository>(std::move(db));
}

}  // namespace kb::repository
