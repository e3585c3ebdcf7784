// The user store on the shared database handle.
#include "repository/user_repository.hpp"

#include <string>

#include "repository/record_statements.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

// Used by both look-ups; ChangePassword hides it with a text of its own.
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
  // The id is $1 although it comes last in the text, and the hash is $2; ChangePassword binds them
  // in that order.
  std::string_view changePassword = "UPDATE users SET password_hash = $2 WHERE id = $1";
};

// Runs each user statement either on the shared handle or inside a transaction. The texts are
// members, so the store must outlive the calls awaited on it.
class userRepository final : public UserRepository {
 public:
  userRepository(std::shared_ptr<database::Handle> db,
                 std::shared_ptr<RevocationRepository> revocations)
      : db_(std::move(db)), revocations_(std::move(revocations)) {}

  boost::asio::awaitable<Result<void>> Create(Context ctx, const models::User& user,
                                              std::string_view passwordHash) override {
    co_return co_await Execute(*db_, ctx, sql_.insert, Stored(user, passwordHash),
                               "failed to create user");
  }

  // Runs inside the caller's transaction and does not commit, so the new user lasts only if the
  // caller commits.
  boost::asio::awaitable<Result<void>> Create(Context ctx, database::Transaction& tx,
                                              const models::User& user,
                                              std::string_view passwordHash) override {
    co_return co_await Execute(tx, ctx, sql_.insert, Stored(user, passwordHash),
                               "failed to create user");
  }

  boost::asio::awaitable<Result<models::User>> GetByEmail(Context ctx,
                                                          std::string_view email) override {
    // The address is bound once, though the statement uses $1 twice, for the digest and for the
    // full comparison.
    co_return co_await GetOneRecord<models::User>(*db_, ctx, sql_.byEmail,
                                                  Arguments(email), kFailure, kNotFound);
  }

  boost::asio::awaitable<Result<models::User>> GetByID(Context ctx, Uuid id) override {
    co_return co_await GetOneRecord<models::User>(*db_, ctx, sql_.byID, Arguments(id),
                                                  kFailure, kNotFound);
  }

  // Changes the hash and records the revocation in one transaction, so neither is kept without the
  // other. The revocation is stored for the same user id, with the time limit the caller gives in
  // microseconds.
  boost::asio::awaitable<Result<void>> ChangePassword(Context ctx, Uuid id,
                                                      std::string_view passwordHash,
                                                      std::int64_t revokedUpToMicros) override {
    constexpr std::string_view kFailure = "failed to change password";
    auto tx = co_await db_->Begin(ctx);
    if (!tx) co_return Fail(Wrap(kFailure, tx.error()));
    // Goes through the transaction and not db_, which would put the update outside it. An unknown
    // id returns not found here, before a revocation is recorded.
    if (auto changed =
            co_await ChangeOneRow(**tx, ctx, sql_.changePassword,
                                  Arguments(id, passwordHash), kFailure, kNotFound);
        !changed) {
      co_return Fail(std::move(changed.error()));
    }
    // This error is passed on without the password prefix, unlike those of Begin and Commit.
    if (auto revoked = co_await revocations_->Record(ctx, **tx, {id, revokedUpToMicros});
        !revoked) {
      co_return Fail(std::move(revoked.error()));
    }
    // Success is reported only after the commit; until then neither change is final.
    if (auto committed = co_await (*tx)->Commit(ctx); !committed) {
      co_return Fail(Wrap(kFailure, committed.error()));
    }
    co_return Result<void>{};
  }

 private:
  // The user's columns with the hash the caller gives in place of its member.
  static Arguments Stored(models::User user, std::string_view passwordHash) {
    user.PasswordHash = passwordHash;
    return ArgumentsOf(user);
  }

  std::shared_ptr<database::Handle> db_;
  std::shared_ptr<RevocationRepository> revocations_;
  // Composed once when the store is built and constant from then on, so calls can share the texts.
  const Statements sql_;
};

}  // namespace

std::shared_ptr<UserRepository> NewUserRepository(
    std::shared_ptr<database::Handle> db, std::shared_ptr<RevocationRepository> revocations) {
  return std::make_shared<userRepository>(std::move(db), std::move(revocations));
}

}  // namespace kb::repository
