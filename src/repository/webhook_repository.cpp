// The webhook store on the shared database handle.
#include "repository/webhook_repository.hpp"

#include "repository/rows.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

using boost::asio::awaitable;

// Keeps webhooks, their queued deliveries and their attempts in PostgreSQL, with the fixed
// statements here and a class that binds arguments and reads rows. A delivery goes round in two
// steps: Take leases due rows and returns each with its token, then the caller hands the same
// DueDelivery back to Delivered, which deletes the row, or to Retry, which reschedules it or marks
// it failed. Both match the token, so a report that comes after the row was taken anew leaves the
// delivery alone. The class holds no state but the database handle; leases and counts live in the
// tables.
constexpr std::string_view kNotFound = "Webhook not found";
constexpr std::string_view kRecordFailed = "failed to record webhook delivery";

// Kinds travel as one comma-separated text (NULL for every kind): kinds are
// fixed words without commas.
constexpr std::string_view kCreate =
    "INSERT INTO webhooks (id, organization_id, url, kinds, secret_sealed, created_at) "
    "VALUES ($1, $2, $3, string_to_array($4, ','), $5, $6)";
// The id settles the order of webhooks created at the same instant, so the list keeps one order
// from call to call. List reads these columns by number, so a change here must be made there too.
constexpr std::string_view kList =
    "SELECT id, url, array_to_string(kinds, ','), created_at FROM webhooks "
    "WHERE organization_id = $1 ORDER BY created_at, id";
// Both ids must match, so the id of another organization's webhook matches no row.
constexpr std::string_view kDelete = "DELETE FROM webhooks WHERE organization_id = $1 AND id = $2";
// The LEFT JOIN keeps the webhook's row even when it has no attempts. No rows therefore means that
// the organization has no such webhook, and one row with NULL attempt columns means that the
// webhook has not been tried yet. The inner order picks the newest hundred; the outer one is
// needed because a join promises no order.
constexpr std::string_view kAttempts =
    "SELECT w.id IS NOT NULL, a.position, a.status_code, a.error, a.attempted_at, a.duration_ms "
    "FROM (SELECT id FROM webhooks WHERE organization_id = $1 AND id = $2) w "
    "LEFT JOIN LATERAL (SELECT * FROM webhook_attempts WHERE webhook_id = w.id "
    "ORDER BY id DESC LIMIT 100) a ON true "
    "ORDER BY a.id DESC";

// The organizations with deliveries owed are found by stepping through the
// index from one to the next (a few probes each, however long its backlog);
// each gives its oldest due rows, up to what it may still have in flight.
// Due rows are locked and skipped by other takers for the statement's length;
// the lease (due_at moved on, and a fresh token) keeps them apart for the
// attempt's length.
constexpr std::string_view kTake =
    "WITH RECURSIVE owed(org) AS ("
    " (SELECT organization_id FROM webhook_deliveries WHERE failed_at IS NULL"
    " ORDER BY organization_id LIMIT 1)"
    " UNION ALL"
    " SELECT (SELECT d.organization_id FROM webhook_deliveries d"
    " WHERE d.failed_at IS NULL AND d.organization_id > owed.org"
    " ORDER BY d.organization_id LIMIT 1)"
    " FROM owed WHERE owed.org IS NOT NULL),"
    " busy AS (SELECT * FROM unnest($3::uuid[], $4::bigint[]) AS b(org, n)),"
    " due AS ("
    " SELECT d.webhook_id, d.movement_id FROM owed"
    " LEFT JOIN busy ON busy.org = owed.org"
    " CROSS JOIN LATERAL ("
    " SELECT webhook_id, movement_id FROM webhook_deliveries"
    " WHERE organization_id = owed.org AND failed_at IS NULL AND due_at <= clock_timestamp()"
    " ORDER BY due_at LIMIT greatest($5::bigint - coalesce(busy.n, 0), 0)"
    " FOR UPDATE SKIP LOCKED) d"
    " WHERE owed.org IS NOT NULL"
    " LIMIT $1),"
    " taken AS ("
    " UPDATE webhook_deliveries d"
    " SET due_at = clock_timestamp() + $2::bigint * interval '1 second',"
    " lease_token = gen_random_uuid()"
    " FROM due WHERE d.webhook_id = due.webhook_id AND d.movement_id = due.movement_id"
    " RETURNING d.webhook_id, d.movement_id, d.xact, d.organization_id, d.attempts,"
    " d.lease_token) "
    "SELECT m.id, m.kind, m.placement_id, m.item_id, m.from_location_id, m.to_location_id,"
    " m.quantity_before, m.quantity_after, m.user_id, m.user_email, m.created_at, m.api_key_id,"
    " t.webhook_id, t.organization_id, w.url, w.secret_sealed,"
    " t.xact::text || '-' || t.movement_id::text, t.attempts, t.lease_token "
    "FROM taken t JOIN webhooks w ON w.id = t.webhook_id"
    " JOIN stock_movements m ON m.organization_id = t.organization_id AND m.xact = t.xact"
    " AND m.id = t.movement_id";

// The attempt, with the webhook's attempts beyond the last hundred pruned
// (the statement's snapshot does not see the one it adds, hence 99).
constexpr std::string_view kAttemptSteps =
    "WITH attempt AS ("
    " INSERT INTO webhook_attempts (webhook_id, position, status_code, error, attempted_at,"
    " duration_ms) VALUES ($1, $3, $4, $5, $6, $7)),"
    " pruned AS ("
    " DELETE FROM webhook_attempts WHERE webhook_id = $1 AND id <= ("
    " SELECT id FROM webhook_attempts WHERE webhook_id = $1 ORDER BY id DESC OFFSET 99 LIMIT 1)) ";
// PostgreSQL runs the data-changing WITH parts to their end whatever the main statement matches.
// The attempt is thus recorded even when the lease has passed to another taker, while the DELETE
// then finds no row.
const std::string kDelivered =
    std::string(kAttemptSteps) +
    "DELETE FROM webhook_deliveries WHERE webhook_id = $1 AND movement_id = $2 "
    "AND lease_token = $8";
// Clearing lease_token means a second report under the same token matches nothing. The CASE has no
// ELSE, so failed_at stays NULL while the next try falls within 24 hours of the row's created_at.
// A row created at 10:00 and retried at 9:50 the next day with a delay of 600000 ms would be due
// at exactly 24 hours, so it is marked failed, and kTake passes over it from then on.
const std::string kRetry =
    std::string(kAttemptSteps) +
    "UPDATE webhook_deliveries SET attempts = attempts + 1, lease_token = NULL,"
    " due_at = clock_timestamp() + $9::bigint * interval '1 millisecond',"
    " failed_at = CASE WHEN clock_timestamp() + $9::bigint * interval '1 millisecond'"
    " >= created_at + interval '24 hours' THEN clock_timestamp() END "
    "WHERE webhook_id = $1 AND movement_id = $2 AND lease_token = $8";

// Cuts one kind off the front in each round: "a,b" gives "a" and leaves "b", then gives "b" and
// leaves nothing, which ends the loop. Without a comma, substr up to npos takes all that is left.
// An empty text gives an empty list.
std::vector<std::string> SplitKinds(std::string_view text) {
  std::vector<std::string> kinds;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    kinds.emplace_back(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return kinds;
}

// Keeps an absent list apart from an empty one: nullopt becomes NULL, which stands for every kind,
// while an empty list becomes an empty text.
std::optional<std::string> JoinKinds(const std::optional<std::vector<std::string>>& kinds) {
  if (!kinds) return std::nullopt;
  std::string text;
  for (const auto& kind : *kinds) {
    if (!text.empty()) text += ',';
    text += kind;
  }
  return text;
}

// The organizations with attempts in flight and their counts, as the two
// array literals "{id,...}" and "{n,...}".
std::pair<std::string, std::string> BusyArrays(const std::vector<TenantLoad>& busy) {
  // With nothing in flight both texts end as "{}", so no organization finds a match in busy and
  // coalesce counts it as 0. An organization should be listed once, since a second entry would
  // join it twice in kTake.
  std::string ids = "{";
  std::string counts = "{";
  for (const auto& load : busy) {
    // The opening brace makes the length 1 before the first id, so no comma is put there. Both
    // texts grow together because unnest pairs the n-th id with the n-th count.
    if (ids.size() > 1) {
      ids += ',';
      counts += ',';
    }
    load.organizationID.AppendTo(ids);
    counts += std::to_string(load.inFlight);
  }
  return {ids + "}", counts + "}"};
}

// The order of the values sets the parameter numbers shared by kDelivered and kRetry: webhook $1,
// movement $2, position $3, then status, error, time and duration as $4 to $7, and the lease as
// $8. A value put in between would shift those after it in both statements.
Arguments AttemptArguments(const DueDelivery& delivery, const AttemptOutcome& outcome) {
  Arguments args(delivery.webhookID, delivery.movement.ID, delivery.position);
  args.Add(outcome.statusCode).Add(outcome.error).Add(outcome.attemptedAt);
  args.Add(outcome.durationMs).Add(delivery.lease);
  return args;
}

// The deliveries' statements (Take, Delivered, Retry) are background work:
// they run on the searches' pool, kept apart from the fast statements, so a
// dispatcher's poll or record never waits behind requests nor they behind it.
class webhookRepository final : public WebhookRepository {
 public:
  explicit webhookRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  awaitable<Result<void>> Create(Context ctx, Uuid orgID, const models::Webhook& webhook,
                                 std::string_view sealedSecret) override {
    // The temporary Arguments live until the whole co_await expression is done, so they outlast
    // the suspended statement.
    co_return co_await Execute(*db_, ctx, kCreate,
                               Arguments(webhook.ID, orgID, webhook.Url, JoinKinds(webhook.Kinds),
                                         sealedSecret, webhook.CreatedAt),
                               "failed to create webhook");
  }

  awaitable<Result<std::vector<models::Webhook>>> List(Context ctx, Uuid orgID) override {
    constexpr std::string_view kFailure = "failed to list webhooks";
    auto result = co_await RunStatement(*db_, ctx, kList, Arguments(orgID), kFailure);
    if (!result) co_return Fail(std::move(result.error()));
    // Sized for all rows at once and filled by index. A row that cannot be read fails the whole
    // call, so the caller does not get a shortened list.
    std::vector<models::Webhook> list(static_cast<std::size_t>(result->Rows()));
    for (int row = 0; row < result->Rows(); ++row) {
      auto& webhook = list[static_cast<std::size_t>(row)];
      RowReader reader(*result, row);
      std::optional<std::string> kinds;  // NULL: every kind
      reader.Read(0, webhook.ID);
      reader.Read(1, webhook.Url);
      reader.Read(2, kinds);
      reader.Read(3, webhook.CreatedAt);
      if (auto read = std::move(reader).Outcome(); !read) {
        co_return Fail(Wrap(kFailure, read.error()));
      }
      // A NULL leaves Kinds unset, the same form from which JoinKinds made the NULL.
      if (kinds) webhook.Kinds = SplitKinds(*kinds);
    }
    co_return list;
  }

  awaitable<Result<void>> Delete(Context ctx, Uuid orgID, Uuid id) override {
    co_return co_await ChangeOneRow(*db_, ctx, kDelete, Arguments(orgID, id),
                                    "failed to delete webhook", kNotFound);
  }

  awaitable<Result<std::vector<models::WebhookAttempt>>> Attempts(Context ctx, Uuid orgID,
                                                                  Uuid id) override {
    constexpr std::string_view kFailure = "failed to list webhook deliveries";
    auto result = co_await RunStatement(*db_, ctx, kAttempts, Arguments(orgID, id), kFailure);
    if (!result) co_return Fail(std::move(result.error()));
    if (result->Rows() == 0) co_return Fail(Error::NotFound(std::string(kNotFound)));
    std::vector<models::WebhookAttempt> list;
    for (int row = 0; row < result->Rows(); ++row) {
      // The webhook's lone row without attempts has NULL attempt columns.
      if (result->IsNull(row, 1)) continue;
      auto& attempt = list.emplace_back();
      RowReader reader(*result, row);
      // Starts at column 1 because column 0 only tells that the webhook exists.
      reader.Read(1, attempt.Position);
      reader.Read(2, attempt.StatusCode);
      reader.Read(3, attempt.Error);
      reader.Read(4, attempt.AttemptedAt);
      reader.Read(5, attempt.DurationMs);
      if (auto read = std::move(reader).Outcome(); !read) {
        co_return Fail(Wrap(kFailure, read.error()));
      }
    }
    co_return list;
  }

  // The tenant limit is net of the attempts in flight: with tenantLimit 5 and 3 in flight an
  // organization gives at most 2 rows, and with 7 in flight greatest() turns -2 into 0. If no
  // outcome is reported, the row simply comes due again when the lease runs out, with its attempts
  // count unchanged. The final SELECT has no ORDER BY, so the order of the returned batch means
  // nothing.
  awaitable<Result<std::vector<DueDelivery>>> Take(Context ctx, std::int64_t limit,
                                                   std::int64_t tenantLimit,
                                                   std::int64_t leaseSeconds,
                                                   const std::vector<TenantLoad>& busy) override {
    constexpr std::string_view kFailure = "failed to take webhook deliveries";
    // Arguments is given views of these texts, so they are kept as locals that live across the
    // co_await.
    const auto [ids, counts] = BusyArrays(busy);
    auto result = co_await RunStatement(
        db_->Searches(), ctx, kTake,
        Arguments(limit, leaseSeconds, std::string_view(ids), std::string_view(counts),
                  tenantLimit),
        kFailure);
    if (!result) co_return Fail(std::move(result.error()));
    // kTake selects the movement's columns first, in the order ReadRecord expects, and the
    // delivery's after them. With the twelve movement columns listed there, webhook_id is column
    // 12 and the lease column 18. A field added to the movement record must be added to the SELECT
    // in the same place.
    const int first = ColumnCount<models::StockMovement>();
    std::vector<DueDelivery> taken(static_cast<std::size_t>(result->Rows()));
    for (int row = 0; row < result->Rows(); ++row) {
      auto& delivery = taken[static_cast<std::size_t>(row)];
      auto movement = ReadRecord<models::StockMovement>(*result, row, 0, kFailure);
      if (!movement) co_return Fail(std::move(movement.error()));
      delivery.movement = std::move(*movement);
      RowReader reader(*result, row);
      reader.Read(first, delivery.webhookID);
      reader.Read(first + 1, delivery.organizationID);
      reader.Read(first + 2, delivery.url);
      reader.Read(first + 3, delivery.sealedSecret);
      reader.Read(first + 4, delivery.position);
      reader.Read(first + 5, delivery.attempts);
      reader.Read(first + 6, delivery.lease);
      if (auto read = std::move(reader).Outcome(); !read) {
        co_return Fail(Wrap(kFailure, read.error()));
      }
    }
    co_return taken;
  }

  awaitable<Result<void>> Delivered(Context ctx, const DueDelivery& delivery,
                                    const AttemptOutcome& outcome) override {
    co_return co_await Execute(db_->Searches(), ctx, kDelivered,
                               AttemptArguments(delivery, outcome), kRecordFailed);
  }

  awaitable<Result<void>> Retry(Context ctx, const DueDelivery& delivery,
                                const AttemptOutcome& outcome, std::int64_t delayMs) override {
    Arguments args = AttemptArguments(delivery, outcome);
    // Must be added last, to become $9 after the eight shared parameters.
    args.Add(delayMs);
    co_return co_await Execute(db_->Searches(), ctx, kRetry, std::move(args), kRecordFailed);
  }

 private:
  // Must not be null, as the methods dereference it without a check.
  std::shared_ptr<database::Handle> db_;
};

}  // namespace

std::shared_ptr<WebhookRepository> NewWebhookRepository(std::shared_ptr<database::Handle> db) {
  return std::make_shared<webhookRepository>(std::move(db));
}

}  // namespace kb::repository
