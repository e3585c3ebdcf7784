// The API key store: the only code that reads and writes api_keys. Keys
// reach it only as their digests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "database/handle.hpp"
#include "models/records.hpp"
#include "repository/revocation_repository.hpp"

namespace kb::repository {

// What a request made with a key acts as.
struct KeyGrant {
  Uuid id;
  Uuid organizationID;
  std::string role;
  std::optional<Timestamp> expiresAt;
};

class ApiKeyRepository {
 public:
  virtual ~ApiKeyRepository() = default;

  // "failed to create API key: ...".
  virtual boost::asio::awaitable<Result<void>> Create(Context ctx, Uuid orgID,
                                                      const models::ApiKey& key,
                                                      std::string_view keyDigest) = 0;
  // Oldest first. "failed to list API keys: ...".
  virtual boost::asio::awaitable<Result<std::vector<models::ApiKey>>> List(Context ctx,
                                                                           Uuid orgID) = 0;
  // Deletes the key and records its revocation in one transaction.
  // "API key not found" (NotFound), "failed to delete API key: ...".
  virtual boost::asio::awaitable<Result<void>> Delete(Context ctx, Uuid orgID, Uuid id,
                                                      std::int64_t revokedAtMicros) = 0;
  // The key of the digest, expired or not. "API key not found" (NotFound),
  // "failed to get API key: ...".
  virtual boost::asio::awaitable<Result<KeyGrant>> FindByDigest(Context ctx,
                                                                std::string_view keyDigest) = 0;
  // Sets last_used_at to now unless it was set within the last minute, by
  // whichever instance. "failed to note API key use: ...".
  virtual boost::asio::awaitable<Result<void>> NoteUse(Context ctx, Uuid id) = 0;
};

std::shared_ptr<ApiKeyRepository> NewApiKeyRepository(
    std::shared_ptr<database::Handle> db, std::shared_ptr<RevocationRepository> revocations);

}  // namespace kb::repository
