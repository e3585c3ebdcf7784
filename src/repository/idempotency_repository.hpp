// The idempotency key store: the only code that reads and writes the
// idempotency_keys table.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/context.hpp"
#include "common/error.hpp"
#include "database/handle.hpp"
#include "database/request_transaction.hpp"
#include "models/keyed_answer.hpp"

namespace kb::repository {

// A key claimed for one request: the transaction the request then runs in
// holds the key's lock until it ends.
struct KeyClaim {
  // None when another transaction holds the key (its request still runs).
  std::unique_ptr<database::RequestTransaction> transaction;
  // The answer the key holds, with the fingerprint of its request.
  std::optional<models::KeptAnswer> kept;
  std::string keptFingerprint;
};

class IdempotencyRepository {
 public:
  virtual ~IdempotencyRepository() = default;

  // Begins a transaction and tries the key's lock in it, never waiting.
  // "failed to claim idempotency key: ...".
  virtual boost::asio::awaitable<Result<KeyClaim>> Claim(Context ctx, Uuid organizationID,
                                                         std::string_view key) = 0;

  // Keeps the answer for ttlSeconds, inside the request's transaction.
  // "failed to keep idempotent answer: ...".
  virtual boost::asio::awaitable<Result<void>> Keep(Context ctx, database::Session& tx,
                                                    const models::KeyedRequest& request,
                                                    const models::KeptAnswer& answer,
                                                    double ttlSeconds) = 0;
  // The same on its own, unless the key holds an answer already.
  virtual boost::asio::awaitable<Result<void>> KeepAlone(Context ctx,
                                                         const models::KeyedRequest& request,
                                                         const models::KeptAnswer& answer,
                                                         double ttlSeconds) = 0;

  // Deletes up to `batch` expired keys; gives how many went.
  // "failed to purge idempotency keys: ...".
  virtual boost::asio::awaitable<Result<std::int64_t>> PurgeExpired(Context ctx,
                                                                    std::int64_t batch) = 0;
};

std::shared_ptr<IdempotencyRepository> NewIdempotencyRepository(
    std::shared_ptr<database::Handle> db);

}  // namespace kb::repository
