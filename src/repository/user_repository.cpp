// The user store on the shared database handle.
#include "repository/user_repository.hpp"

#include <string>

#include "repository/record_statements.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

constexpr std::string_view kFailure = "failed to get user";
constexpr std::string_view kNotFound = "user not found";

// The store's texts, composed once.
struct Statements {
  std::string insert = InsertOf<models::User>("users");
  // The e-mail is found through the unique index on its digest (an address of
  // any length fits there), then compared in full.
  std::string byEmail = SelectOf<models::User>(
      "users", "WHERE digest(email, 'sha256') = digest($1::text, 'sha256') AND email = $1");
  std::string byID = SelectOf<models::User>("users", "WHERE id = $1");
};

class userRepository final : public UserRepository {
 public:
  explicit userRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  boost::asio::awaitable<Result<void>> Create(Context ctx, const models::User& user,
                                              std::string_view passwordHash) override {
    co_return co_await Execute(*db_, ctx, sql_.insert, Stored(user, passwordHash),
                               "failed to create user");
  }

  boost::asio::awaitable<Result<void>> Create(Context ctx, database::Transaction& tx,
                                              const models::User& user,
                                              std::string_view passwordHash) override {
    co_return co_await Execute(tx, ctx, sql_.insert, Stored(user, passwordHash),
                               "failed to create user");
  }

  boost::asio::awaitable<Result<models::User>> GetByEmail(Context ctx,
                                                          std::string_view email) override {
    co_return co_await GetOneRecord<models::User>(*db_, ctx, sql_.byEmail,
                                                  Arguments(email), kFailure, kNotFound);
  }

  boost::asio::awaitable<Result<models::User>> GetByID(Context ctx, Uuid id) override {
    co_return co_await GetOneRecord<models::User>(*db_, ctx, sql_.byID, Arguments(id),
                                                  kFailure, kNotFound);
  }

 private:
  // The user's columns with the hash the caller gives in place of its member.
  static Arguments Stored(models::User user, std::string_view passwordHash) {
    user.PasswordHash = passwordHash;
    return ArgumentsOf(user);
  }

  std::shared_ptr<database::Handle> db_;
  const Statements sql_;
};

}  // namespace

std::shared_ptr<UserRepository> NewUserRepository(std::shared_ptr<database::Handle> db) {
  return std::make_shared<userRepository>(std::move(db));
}

}  // namespace kb::repository
