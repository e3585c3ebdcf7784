// The history store over the shared database handle.
#include "repository/history_repository.hpp"

#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repository/embedded_queries.hpp"
#include "repository/record_statements.hpp"
#include "repository/statement_text.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

using boost::asio::awaitable;

// The page statements of db/queries/history_page.sql: without filters (its
// count kept by the database, one text prepared once per connection) or with
// some (an absent filter bound as NULL and the text planned per call, so the
// planner folds the conditions of the absent filters away and picks the
// index of the present ones); numbered or after a cursor.
std::string PageSql(bool filtered, bool cursor) {
  std::vector<std::string_view> given;
  std::vector<std::string_view> parameters{"org"};
  if (filtered) {
    given.push_back("filtered");
    parameters.insert(parameters.end(), {"item", "location", "placement", "since", "until"});
  }
  parameters.push_back("taken");
  if (cursor) {
    given.push_back("cursor");
    parameters.insert(parameters.end(), {"before_time", "before_id"});
  } else {
    parameters.push_back("skipped");
  }
  return StatementFor(EmbeddedQuery("history_page"), given, parameters);
}

bool Filtered(const HistoryFilters& f) {
  return f.itemID || f.locationID || f.placementID || f.since || f.until;
}

// The column after the movement's own: its created_at in microseconds.
const int kCreatedMicrosColumn = ColumnCount<models::StockMovement>();
constexpr int kIDColumn = 0;

class historyRepository final : public HistoryRepository {
 public:
  explicit historyRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  awaitable<Result<HistoryPage>> GetHistory(Context ctx, Uuid orgID, HistoryFilters filters,
                                            SearchWindow window,
                                            std::optional<models::HistoryKey> after) override {
    constexpr std::string_view kScanFailure = "failed to scan stock movement";
    const bool filtered = Filtered(filters);
    const std::int64_t taken =
        window.limit == std::numeric_limits<std::int64_t>::max() ? window.limit : window.limit + 1;
    Arguments args(orgID);
    if (filtered) {
      args.Add(filters.itemID).Add(filters.locationID).Add(filters.placementID);
      args.Add(filters.since).Add(filters.until);
    }
    args.Add(taken);
    if (after) {
      args.Add(after->CreatedMicros).Add(after->ID);
    } else {
      args.Add(window.offset);
    }
    auto result = co_await RunStatement(
        db_->Searches(), ctx, pageSql_[filtered][after.has_value()], std::move(args),
        "failed to query stock history",
        filtered ? database::Planning::PerCall : database::Planning::Reuse);
    if (!result) co_return Fail(std::move(result.error()));

    HistoryPage page;
    if (result->Rows() == 0) co_return Fail(Wrap(kScanFailure, Error::Plain("no count row")));
    auto total = ReadColumn<std::int64_t>(*result, 0, "total_count");
    if (!total) co_return Fail(Wrap(kScanFailure, total.error()));
    page.totalCount = *total;
    // A lone row without a movement is the count of an empty page.
    if (result->IsNull(0, 0)) co_return page;
    auto items = ReadRecords<models::StockMovement>(*result, kScanFailure);
    if (!items) co_return Fail(std::move(items.error()));
    page.items = std::move(*items);
    // A row past the limit only tells that entries follow the page's last.
    if (static_cast<std::int64_t>(page.items->size()) <= window.limit) co_return page;
    page.items->resize(static_cast<std::size_t>(window.limit));
    const int last = static_cast<int>(window.limit) - 1;
    auto micros = ReadColumn<std::int64_t>(*result, last, kCreatedMicrosColumn);
    auto id = ReadColumn<std::int64_t>(*result, last, kIDColumn);
    if (!micros || !id) co_return Fail(Wrap(kScanFailure, Error::Plain("no key of the last row")));
    page.next = models::HistoryKey{*micros, *id};
    co_return page;
  }

 private:
  std::shared_ptr<database::Handle> db_;
  // By [filtered][after a cursor].
  const std::string pageSql_[2][2] = {{PageSql(false, false), PageSql(false, true)},
                                      {PageSql(true, false), PageSql(true, true)}};
};

}  // namespace

std::shared_ptr<HistoryRepository> NewHistoryRepository(std::shared_ptr<database::Handle> db) {
  return std::make_shared<historyRepository>(std::move(db));
}

}  // namespace kb::repository
