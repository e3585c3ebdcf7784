// The idempotency key store on the shared database handle.
#include "repository/idempotency_repository.hpp"

#include <string>

#include "repository/rows.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

// The shape of the result is the whole answer to a claim: no row when the key's lock is taken
// elsewhere, a row with a NULL status when the key is claimed but holds no answer, and a row with
// a status when it does. Claim reads the columns by position, so their order here must match its
// indexes 0 to 3.
constexpr std::string_view kClaim =
    "SELECT fingerprint, status, content_type, body FROM claim_idempotency_key($1, $2)";

// An expired answer the purge has not reached yet is replaced; a kept one
// stays (only KeepAlone can meet one, after another request kept it).
constexpr std::string_view kKeep =
    "INSERT INTO idempotency_keys "
    "(organization_id, idempotency_key, fingerprint, status, content_type, body, expires_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, now() + make_interval(secs => $7::float8)) "
    "ON CONFLICT (organization_id, idempotency_key) DO UPDATE "
    "SET fingerprint = EXCLUDED.fingerprint, status = EXCLUDED.status, "
    "content_type = EXCLUDED.content_type, body = EXCLUDED.body, "
    "created_at = now(), expires_at = EXCLUDED.expires_at "
    "WHERE idempotency_keys.expires_at <= now()";

// Rows locked by a request that is renewing its key are skipped, not waited
// for, so the purge never holds up a write.
constexpr std::string_view kPurge =
    "DELETE FROM idempotency_keys AS k "
    "USING (SELECT organization_id, idempotency_key FROM idempotency_keys "
    "WHERE expires_at <= now() ORDER BY expires_at LIMIT $1 FOR UPDATE SKIP LOCKED) AS old "
    "WHERE k.organization_id = old.organization_id "
    "AND k.idempotency_key = old.idempotency_key";

constexpr std::string_view kClaimFailed = "failed to claim idempotency key";
constexpr std::string_view kKeepFailed = "failed to keep idempotent answer";

// Keep and KeepAlone share this list, whose order must follow the placeholders $1 to $7 of kKeep.
Arguments KeepArguments(const models::KeyedRequest& request, const models::KeptAnswer& answer,
                        double ttlSeconds) {
  // std::to_string writes six decimals, so 1.5 travels as "1.500000" and the ::float8 cast in
  // kKeep reads it back; a fraction below a microsecond is lost.
  const std::string ttl = std::to_string(ttlSeconds);
  return Arguments(request.organizationID, std::string_view(request.key),
                   std::string_view(request.fingerprint), std::int64_t{answer.status},
                   std::string_view(answer.contentType), std::string_view(answer.body),
                   std::string_view(ttl));
}

class idempotencyRepository final : public IdempotencyRepository {
 public:
  explicit idempotencyRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  boost::asio::awaitable<Result<KeyClaim>> Claim(Context ctx, Uuid organizationID,
                                                 std::string_view key) override {
    auto begun = co_await db_->Begin(ctx);
    if (!begun) co_return Fail(Wrap(kClaimFailed, begun.error()));
    // The transaction stays in this local until the claim has been read in full, so every early
    // return below ends it instead of handing it out.
    auto transaction = std::make_unique<database::RequestTransaction>(std::move(*begun));
    auto claimed = co_await RunStatement(*transaction, ctx, kClaim,
                                         Arguments(organizationID, key), kClaimFailed);
    if (!claimed) co_return Fail(std::move(claimed.error()));
    KeyClaim claim;
    // No row: the lock is another transaction's; this one ends unused.
    if (claimed->Rows() == 0) co_return claim;
    // Column 1 is the status. When it is NULL the key is claimed without an answer, and kept stays
    // absent.
    if (!claimed->IsNull(0, 1)) {
      models::KeptAnswer kept;
      std::int64_t status = 0;
      RowReader reader(*claimed, 0);
      reader.Read(0, claim.keptFingerprint);
      reader.Read(1, status);
      reader.Read(2, kept.contentType);
      reader.Read(3, kept.body);
      // The four reads are checked together here, before any of them is handed to the caller as a
      // kept answer.
      if (auto read = std::move(reader).Outcome(); !read) {
        co_return Fail(Wrap(kClaimFailed, read.error()));
      }
      kept.status = static_cast<unsigned>(status);
      claim.kept = std::move(kept);
    }
    // Set last, and for both kinds of claim: a caller that finds a transaction owns the key's
    // lock, whether or not kept is filled.
    claim.transaction = std::move(transaction);
    co_return claim;
  }

  boost::asio::awaitable<Result<void>> Keep(Context ctx, database::Session& tx,
                                            const models::KeyedRequest& request,
                                            const models::KeptAnswer& answer,
                                            double ttlSeconds) override {
    // Running in tx ties the answer to the request's own changes: both commit or neither does.
    co_return co_await Execute(tx, ctx, kKeep, KeepArguments(request, answer, ttlSeconds),
                               kKeepFailed);
  }

  boost::asio::awaitable<Result<void>> KeepAlone(Context ctx, const models::KeyedRequest& request,
                                                 const models::KeptAnswer& answer,
                                                 double ttlSeconds) override {
    // Runs on the handle, outside any request's transaction. If the key holds an unexpired answer,
    // the WHERE of kKeep updates no row and the statement still succeeds, so success does not
    // prove that this answer was stored.
    co_return co_await Execute(*db_, ctx, kKeep, KeepArguments(request, answer, ttlSeconds),
                               kKeepFailed);
  }

  boost::asio::awaitable<Result<std::int64_t>> PurgeExpired(Context ctx,
                                                            std::int64_t batch) override {
    // The oldest expiries go first. With 130 expired keys, none locked, and a batch of 100, one
    // call gives 100 and the next 30. A count below the batch can also mean that locked rows were
    // skipped.
    auto purged = co_await RunStatement(*db_, ctx, kPurge, Arguments(batch),
                                        "failed to purge idempotency keys");
    if (!purged) co_return Fail(std::move(purged.error()));
    auto count = purged->RowsAffected();
    if (!count) co_return Fail(Wrap("failed to purge idempotency keys", count.error()));
    co_return *count;
  }

 private:
  std::shared_ptr<database::Handle> db_;
};

}  // namespace

std::shared_ptr<IdempotencyRepository> NewIdempotencyRepository(
    std::shared_ptr<database::Handle> db) {
  return std::make_shared<idempotencyRepository>(std::move(db));
}

}  // namespace kb::repository
