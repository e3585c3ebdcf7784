// The user store: the only code that reads and writes the users table. It
// stores the hash text it is given and holds no rules of its own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "models/records.hpp"
#include "repository/revocation_repository.hpp"

namespace kb::repository {

class UserRepository {
 public:
  virtual ~UserRepository() = default;

  // Stores passwordHash, not user.PasswordHash. "failed to create user: ...";
  // of kind Duplicate when a user already has this e-mail.
  virtual boost::asio::awaitable<Result<void>> Create(Context ctx, const models::User& user,
                                                      std::string_view passwordHash) = 0;
  // The same inside a transaction (see OrganizationRepository::Begin).
  virtual boost::asio::awaitable<Result<void>> Create(Context ctx, database::Transaction& tx,
                                                      const models::User& user,
                                                      std::string_view passwordHash) = 0;

  // The complete user, hash included; e-mail compared exactly.
  // "user not found", "failed to get user: ...".
  virtual boost::asio::awaitable<Result<models::User>> GetByEmail(Context ctx,
                                                                  std::string_view email) = 0;

  // "user not found", "failed to get user: ...".
  virtual boost::asio::awaitable<Result<models::User>> GetByID(Context ctx, Uuid id) = 0;

  // Stores the new hash and voids the user's tokens issued up to
  // revokedUpToMicros, in one transaction. "user not found",
  // "failed to change password: ...".
  virtual boost::asio::awaitable<Result<void>> ChangePassword(Context ctx, Uuid id,
                                                              std::string_view passwordHash,
                                                              std::int64_t revokedUpToMicros) = 0;
};

// revocations records ChangePassword's revocation.
std::shared_ptr<UserRepository> NewUserRepository(
    std::shared_ptr<database::Handle> db,
    std::shared_ptr<RevocationRepository> revocations = nullptr);

}  // namespace kb::repository
