// The API key store on the shared database handle.
#include "repository/api_key_repository.hpp"

#include "repository/rows.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

// Keeps API keys in api_keys through fixed SQL statements with numbered placeholders. The helpers
// run each statement, turn failures into errors under a given message, and read rows back by
// column position, so a statement's column list and the code reading it must change together.
// Deletion is the one operation with its own transaction, shared with the revocation store; the
// others run directly on the database handle.
constexpr std::string_view kNotFound = "API key not found";
constexpr std::string_view kDeleteFailed = "failed to delete API key";

constexpr std::string_view kCreate =
    "INSERT INTO api_keys (id, organization_id, name, role, key_hash, prefix, created_at, "
    "expires_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)";
constexpr std::string_view kList =
    "SELECT id, name, role, prefix, created_at, expires_at, last_used_at FROM api_keys "
    "WHERE organization_id = $1 ORDER BY created_at, id";
// Both conditions must hold, so an id belonging to another organization matches no row and is
// reported as not found.
constexpr std::string_view kDelete = "DELETE FROM api_keys WHERE organization_id = $1 AND id = $2";
// Expiry is selected, not filtered on: an expired key is still found, and the caller must compare
// expires_at itself.
constexpr std::string_view kFind =
    "SELECT id, organization_id, role, expires_at FROM api_keys WHERE key_hash = $1";
// The NULL test is needed for a key never used, as comparing NULL with a time is not true in SQL.
// A key noted 30 seconds ago matches no row, which spares a write on every request; one noted 61
// seconds ago is updated.
constexpr std::string_view kNoteUse =
    "UPDATE api_keys SET last_used_at = clock_timestamp() WHERE id = $1 "
    "AND (last_used_at IS NULL OR last_used_at < clock_timestamp() - interval '1 minute')";

class apiKeyRepository final : public ApiKeyRepository {
 public:
  apiKeyRepository(std::shared_ptr<database::Handle> db,
                   std::shared_ptr<RevocationRepository> revocations)
      : db_(std::move(db)), revocations_(std::move(revocations)) {}

  // The coroutine holds key by reference and keyDigest as a view, so the caller must keep both
  // alive until the awaited result arrives.
  boost::asio::awaitable<Result<void>> Create(Context ctx, Uuid orgID, const models::ApiKey& key,
                                              std::string_view keyDigest) override {
    co_return co_await Execute(*db_, ctx, kCreate,
                               Arguments(key.ID, orgID, key.Name, key.Role, keyDigest,
                                                   key.Prefix, key.CreatedAt, key.ExpiresAt),
                               "failed to create API key");
  }

  boost::asio::awaitable<Result<std::vector<models::ApiKey>>> List(Context ctx,
                                                                   Uuid orgID) override {
    auto list =
        co_await GetRecords<models::ApiKey>(*db_, ctx, kList, Arguments(orgID),
                                            "failed to list API keys", "failed to scan API key");
    if (!list) co_return Fail(std::move(list.error()));
    // An absent list becomes an empty one, so an organization without keys is no error.
    co_return list->value_or(std::vector<models::ApiKey>{});
  }

  boost::asio::awaitable<Result<void>> Delete(Context ctx, Uuid orgID, Uuid id,
                                              std::int64_t revokedAtMicros) override {
    // The removal comes first, so an unknown key returns before any revocation is recorded. Both
    // steps use this transaction, and every failure returns before Commit, so a key is not deleted
    // without its revocation record.
    auto tx = co_await db_->Begin(ctx);
    if (!tx) co_return Fail(Wrap(kDeleteFailed, tx.error()));
    if (auto removed = co_await ChangeOneRow(**tx, ctx, kDelete, Arguments(orgID, id),
                                             kDeleteFailed, kNotFound);
        !removed) {
      co_return Fail(std::move(removed.error()));
    }
    if (auto revoked = co_await revocations_->Record(ctx, **tx, {id, revokedAtMicros}); !revoked) {
      co_return Fail(std::move(revoked.error()));
    }
    if (auto committed = co_await (*tx)->Commit(ctx); !committed) {
      co_return Fail(Wrap(kDeleteFailed, committed.error()));
    }
    co_return Result<void>{};
  }

  boost::asio::awaitable<Result<KeyGrant>> FindByDigest(Context ctx,
                                                        std::string_view keyDigest) override {
    constexpr std::string_view kFailure = "failed to get API key";
    auto result = co_await RunStatement(*db_, ctx, kFind, Arguments(keyDigest), kFailure);
    if (!result) co_return Fail(std::move(result.error()));
    if (result->Rows() == 0) co_return Fail(Error::NotFound(std::string(kNotFound)));
    KeyGrant grant;
    // The indexes follow the column order of kFind. Single reads are not checked; Outcome reports
    // afterwards whether they succeeded, so grant must not be used before it.
    RowReader reader(*result, 0);
    reader.Read(0, grant.id);
    reader.Read(1, grant.organizationID);
    reader.Read(2, grant.role);
    reader.Read(3, grant.expiresAt);
    if (auto read = std::move(reader).Outcome(); !read)
      co_return Fail(Wrap(kFailure, read.error()));
    co_return grant;
  }

  boost::asio::awaitable<Result<void>> NoteUse(Context ctx, Uuid id) override {
    co_return co_await Execute(*db_, ctx, kNoteUse, Arguments(id),
                               "failed to note API key use");
  }

 private:
  std::shared_ptr<database::Handle> db_;
  std::shared_ptr<RevocationRepository> revocations_;
};

}  // namespace

std::shared_ptr<ApiKeyRepository> NewApiKeyRepository(
    std::shared_ptr<database::Handle> db, std::shared_ptr<RevocationRepository> revocations) {
  return std::make_shared<apiKeyRepository>(std::move(db), std::move(revocations));
}

}  // namespace kb::repository
