// The feed store over the shared database handle.
#include "repository/feed_repository.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "repository/embedded_queries.hpp"
#include "repository/record_statements.hpp"
#include "repository/statement_text.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

using boost::asio::awaitable;

// Reads stock events after a given position, and the feed's current end. The statement for events
// comes in two forms, with and without an organization filter, both built when the repository is
// constructed. GetEvents picks form and session by whether an organization was given, then turns
// each row into a movement, its organization and its position; GetEnd uses the poller's session
// throughout. The position pairs the transaction number with the movement's id, and a reader
// passes it back to continue.
std::string AfterSql(bool oneOrganization) {
  std::vector<std::string_view> given;
  std::vector<std::string_view> parameters;
  if (oneOrganization) {
    given.push_back("org");
    parameters.push_back("org");
  }
  // GetEvents must add its arguments in this same order, with the organization first when there is
  // one.
  parameters.insert(parameters.end(), {"after_xact", "after_id", "taken"});
  return StatementFor(EmbeddedQuery("feed_after"), given, parameters);
}

// The columns after the movement's own.
const int kOrganizationColumn = ColumnCount<models::StockMovement>();
// A movement of n columns fills 0 to n-1, so the organization is column n and the transaction
// number n+1; the query must select them in that order.
const int kXactColumn = kOrganizationColumn + 1;

class feedRepository final : public FeedRepository {
 public:
  feedRepository(std::shared_ptr<database::Handle> db, std::shared_ptr<database::Session> poller)
      : db_(std::move(db)), poller_(std::move(poller)) {}

  awaitable<Result<std::vector<models::StockEvent>>> GetEvents(Context ctx,
                                                               std::optional<Uuid> orgID,
                                                               models::FeedPosition after,
                                                               std::int64_t limit) override {
    constexpr std::string_view kScanFailure = "failed to scan stock event";
    Arguments args;
    if (orgID) args.Add(*orgID);
    // Xact goes as decimal text because Arguments accepts no unsigned 64-bit integer.
    args.Add(std::to_string(after.Xact)).Add(after.ID).Add(limit);
    // The cast gives both branches the type Session&, so the choice binds a reference to one of
    // the two existing sessions.
    database::Session& session = orgID ? static_cast<database::Session&>(*db_) : *poller_;
    auto result = co_await RunStatement(session, ctx, afterSql_[orgID.has_value()], std::move(args),
                                        "failed to query stock events");
    if (!result) co_return Fail(std::move(result.error()));
    std::vector<models::StockEvent> events(static_cast<std::size_t>(result->Rows()));
    for (int row = 0; row < result->Rows(); ++row) {
      auto& event = events[static_cast<std::size_t>(row)];
      // One unreadable row fails the whole call, so a reader never advances past an event it did
      // not receive.
      auto read = ReadRecordInto(*result, row, 0, event.Movement, kScanFailure);
      if (!read) co_return Fail(std::move(read.error()));
      auto org = ReadColumn<Uuid>(*result, row, kOrganizationColumn);
      auto xact = ReadColumn<std::int64_t>(*result, row, kXactColumn);
      if (!org) co_return Fail(Wrap(kScanFailure, org.error()));
      if (!xact) co_return Fail(Wrap(kScanFailure, xact.error()));
      event.OrganizationID = *org;
      // Needs the movement read first, since its ID is the second half of the position. The
      // transaction number is read as signed and converted back to unsigned.
      event.Position = {static_cast<std::uint64_t>(*xact), event.Movement.ID};
    }
    co_return events;
  }

  awaitable<Result<models::FeedPosition>> GetEnd(Context ctx) override {
    auto result = co_await RunStatement(*poller_, ctx, EmbeddedQuery("feed_end"), Arguments{},
                                        "failed to query the feed's end");
    if (!result) co_return Fail(std::move(result.error()));
    // No row means there is no event yet, so reading begins at the feed's start.
    if (result->Rows() == 0) co_return models::kFeedStart;
    auto xact = ReadColumn<std::int64_t>(*result, 0, 0);
    auto id = ReadColumn<std::int64_t>(*result, 0, 1);
    if (!xact || !id) {
      co_return Fail(Wrap("failed to query the feed's end", Error::Plain("unreadable position")));
    }
    co_return models::FeedPosition{static_cast<std::uint64_t>(*xact), *id};
  }

 private:
  std::shared_ptr<database::Handle> db_;
  // Indexed by orgID.has_value(): false picks element 0, all organizations, and true picks element
  // 1.
  std::shared_ptr<database::Session> poller_;
  // By [one organization].
  const std::string afterSql_[2] = {AfterSql(false), AfterSql(true)};
};

}  // namespace

std::shared_ptr<FeedRepository> NewFeedRepository(std::shared_ptr<database::Handle> db,
                                                  std::shared_ptr<database::Session> poller) {
  return std::make_shared<feedRepository>(std::move(db), std::move(poller));
}

}  // namespace kb::repository
