// The history store over the shared database handle.
#include "repository/history_repository.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "repository/record_statements.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

using boost::asio::awaitable;

// One text serves every combination of filters: an absent filter is bound as
// NULL, and the statement is planned per call, so the planner folds the
// conditions of the absent filters away and picks the index of the present
// ones.
constexpr std::string_view kMatches =
    "FROM stock_movements WHERE organization_id = $1 AND ($2::uuid IS NULL OR item_id = "
    "$2::uuid) AND ($3::uuid IS NULL OR from_location_id = $3::uuid OR to_location_id = "
    "$3::uuid) AND ($4::uuid IS NULL OR placement_id = $4::uuid) AND ($5::timestamptz IS NULL "
    "OR created_at >= $5::timestamptz) AND ($6::timestamptz IS NULL OR created_at <= "
    "$6::timestamptz)";

// The count and the page in one round trip: the count's single row is joined
// to the page's rows, so an empty page still carries it (with NULL columns).
std::string PageSql() {
  std::string text = "SELECT m.*, c.total_count FROM (SELECT count(*) AS total_count ";
  text.append(kMatches).append(") c LEFT JOIN (SELECT ");
  text.append(ColumnsOf<models::StockMovement>()).append(" ");
  text.append(kMatches);
  text.append(" ORDER BY created_at DESC, id DESC LIMIT $7::bigint OFFSET $8::bigint) m ON true");
  text.append(" ORDER BY m.created_at DESC, m.id DESC");
  return text;
}

class historyRepository final : public HistoryRepository {
 public:
  explicit historyRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  awaitable<Result<HistoryPage>> GetHistory(Context ctx, Uuid orgID, HistoryFilters filters,
                                            SearchWindow window) override {
    constexpr std::string_view kScanFailure = "failed to scan stock movement";
    auto result = co_await RunStatement(
        db_->Searches(), ctx, pageSql_,
        database::Arguments(orgID, filters.itemID, filters.locationID, filters.placementID,
                            filters.since, filters.until, window.limit, window.offset),
        "failed to query stock history", database::Planning::PerCall);
    if (!result) co_return Fail(std::move(result.error()));

    HistoryPage page;
    if (result->Rows() == 0) co_return Fail(Wrap(kScanFailure, Error::Plain("no count row")));
    auto total = database::Row(*result, 0).Get<std::int64_t>("total_count");
    if (!total) co_return Fail(Wrap(kScanFailure, total.error()));
    page.totalCount = *total;
    // A lone row without a movement is the count of an empty page.
    if (result->IsNull(0, 0)) co_return page;
    auto items = ReadRecords<models::StockMovement>(*result, kScanFailure);
    if (!items) co_return Fail(std::move(items.error()));
    page.items = std::move(*items);
    co_return page;
  }

 private:
  std::shared_ptr<database::Handle> db_;
  const std::string pageSql_ = PageSql();
};

}  // namespace

std::shared_ptr<HistoryRepository> NewHistoryRepository(std::shared_ptr<database::Handle> db) {
  return std::make_shared<historyRepository>(std::move(db));
}

}  // namespace kb::repository
