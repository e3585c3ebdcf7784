// The revocation store on the shared database handle.
#include "repository/revocation_repository.hpp"

#include "repository/rows.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

constexpr std::string_view kRecord =
    "INSERT INTO credential_revocations (subject_id, valid_after, changed_at) "
    "VALUES ($1, to_timestamp($2::bigint / 1000000.0), clock_timestamp()) "
    "ON CONFLICT (subject_id) DO UPDATE "
    "SET valid_after = GREATEST(credential_revocations.valid_after, EXCLUDED.valid_after), "
    "changed_at = clock_timestamp()";

// One row even when nothing changed, so that the clock always comes back.
// Times travel as whole microseconds since the epoch.
constexpr std::string_view kChangedSince =
    "SELECT (extract(epoch FROM clock_timestamp()) * 1000000)::bigint, r.subject_id, "
    "(extract(epoch FROM r.valid_after) * 1000000)::bigint "
    "FROM (SELECT 1) AS one LEFT JOIN credential_revocations AS r "
    "ON r.changed_at > to_timestamp($1::bigint / 1000000.0)";

class revocationRepository final : public RevocationRepository {
 public:
  explicit revocationRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  boost::asio::awaitable<Result<void>> Record(Context ctx, database::Session& db,
                                              Revocation revocation) override {
    co_return co_await Execute(db, ctx, kRecord,
                               Arguments(revocation.subject, revocation.validAfterMicros),
                               "failed to revoke credentials");
  }

  boost::asio::awaitable<Result<void>> Record(Context ctx, Revocation revocation) override {
    // Picks the overload above, with the shared handle serving as the session.
    co_return co_await Record(ctx, *db_, revocation);
  }

  // Gives the revocations in no particular order, as the statement has no ORDER BY; the first
  // unreadable row discards those already gathered.
  boost::asio::awaitable<Result<RevocationChanges>> ChangedSince(
      Context ctx, std::int64_t sinceMicros) override {
    constexpr std::string_view kFailure = "failed to read revocations";
    auto result =
        co_await RunStatement(*db_, ctx, kChangedSince, Arguments(sinceMicros), kFailure);
    if (!result) co_return Fail(std::move(result.error()));
    RevocationChanges changes;
    for (int row = 0; row < result->Rows(); ++row) {
      RowReader reader(*result, row);
      reader.Read(0, changes.polledAtMicros);
      // The left join yields a row with a NULL subject when nothing matched, so a quiet poll gives
      // no revocations but still sets polledAtMicros. Without this check, reading that NULL into a
      // Uuid would fail the poll.
      if (!result->IsNull(row, 1)) {
        Revocation revocation;
        reader.Read(1, revocation.subject);
        reader.Read(2, revocation.validAfterMicros);
        changes.revocations.push_back(revocation);
      }
      // One check covers the reads of this row, because the reader keeps its first failure and
      // skips what follows.
      if (auto read = std::move(reader).Outcome(); !read) {
        co_return Fail(Wrap(kFailure, read.error()));
      }
    }
    co_return changes;
  }

 private:
  std::shared_ptr<database::Handle> db_;
};

}  // namespace

std::shared_ptr<RevocationRepository> NewRevocationRepository(
    std::shared_ptr<database::Handle> db) {
  return std::make_shared<revocationRepository>(std::move(db));
}

}  // namespace kb::repository
