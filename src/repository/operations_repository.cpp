// The placement store over the shared database handle.
#include "repository/operations_repository.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "repository/record_statements.hpp"
#include "repository/search_statement.hpp"
#include "repository/stock_ledger.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

using boost::asio::awaitable;
using database::QueryResult;

constexpr std::string_view kNotFound = "item placement not found";
constexpr std::string_view kScanPlacement = "failed to scan item placement";

constexpr std::string_view kTable = "item_placements";

// The stock changes, each with its ledger row in the same statement. Move and
// re-count lock the placement in a sub-select first: it waits for a
// concurrent change of the same placement and then reads its latest values,
// so every row's "before" is the previous change's "after". The placeholders
// of the change keep their numbers; the acting user takes the next two.
const std::string& PlaceSql() {
  static const std::string sql =
      "WITH placed AS (" + InsertOf<models::ItemPlacement>(kTable) +
      " RETURNING id, organization_id, item_id, location_id, quantity) " +
      std::string(kRecordMovements) +
      "SELECT organization_id, id, item_id, 'placed', NULL, location_id, NULL, quantity, $7, $8 "
      "FROM placed";
  return sql;
}

const std::string& MoveSql() {
  static const std::string sql =
      "WITH moved AS (UPDATE item_placements p SET location_id = $2 FROM (SELECT id, "
      "location_id FROM item_placements WHERE id = $1 AND organization_id = $3 FOR UPDATE) old "
      "WHERE p.organization_id = $3 AND p.id = old.id RETURNING p.id, p.organization_id, "
      "p.item_id, "
      "old.location_id AS "
      "from_location_id, p.location_id AS to_location_id, p.quantity) " +
      std::string(kRecordMovements) +
      "SELECT organization_id, id, item_id, 'moved', from_location_id, to_location_id, "
      "quantity, quantity, $4, $5 FROM moved";
  return sql;
}

const std::string& UpdateQuantitySql() {
  static const std::string sql =
      "WITH recounted AS (UPDATE item_placements p SET quantity = $2 FROM (SELECT id, quantity "
      "FROM item_placements WHERE id = $1 AND organization_id = $3 FOR UPDATE) old WHERE "
      "p.organization_id = $3 AND p.id = old.id RETURNING p.id, p.organization_id, p.item_id, "
      "p.location_id, old.quantity AS "
      "quantity_before, p.quantity AS quantity_after) " +
      std::string(kRecordMovements) +
      "SELECT organization_id, id, item_id, 'recounted', location_id, location_id, "
      "quantity_before, quantity_after, $4, $5 FROM recounted";
  return sql;
}

const std::string& DeleteSql() {
  static const std::string sql = RemovingPlacements("id = $1 AND organization_id = $2", "");
  return sql;
}

// The column of the page statements holding the number of every match: the
// one after the match's own columns.
const int kTotalColumn = ColumnCount<models::ItemWithLocation>();
constexpr std::string_view kScanMatch = "failed to scan item with location";

// The number of every match, in column `column` of the first row.
Result<std::int64_t> ReadTotal(const QueryResult& result, int column) {
  return database::Row(result, 0).Get<std::int64_t>(column);
}

// The answer of the few-matches or the counted statement: its rows, or, for
// an empty page, the one row of NULLs that only carries the count.
Result<SearchPage> ReadFewPage(const QueryResult& result, std::int64_t total) {
  SearchPage page;
  page.totalCount = total;
  if (result.IsNull(0, 0)) return page;
  auto items = ReadRecords<models::ItemWithLocation>(result, kScanMatch);
  if (!items) return Fail(std::move(items.error()));
  page.items = std::move(*items);
  return page;
}

class operationsRepository final : public OperationsRepository {
 public:
  explicit operationsRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  awaitable<Result<void>> Delete(Context ctx, Uuid id, Uuid orgID, models::Actor actor) override {
    co_return co_await ChangeOneRow(*db_, ctx, DeleteSql(),
                                    database::Arguments(id, orgID, actor.UserID, actor.Email),
                                    "failed to delete item placement", kNotFound);
  }

  awaitable<Result<models::ItemPlacement>> GetByID(Context ctx, Uuid id, Uuid orgID) override {
    co_return co_await GetOneRecord<models::ItemPlacement>(
        *db_, ctx, byID_, database::Arguments(id, orgID), "failed to get item placement",
        kNotFound);
  }

  awaitable<Result<models::List<models::ItemPlacement>>> GetByItem(Context ctx, Uuid itemID,
                                                                   Uuid orgID) override {
    co_return co_await GetRecords<models::ItemPlacement>(
        *db_, ctx, byItem_, database::Arguments(itemID, orgID), "failed to query item placements",
        kScanPlacement);
  }

  awaitable<Result<models::List<models::ItemPlacement>>> GetByLocation(Context ctx, Uuid locationID,
                                                                       Uuid orgID) override {
    co_return co_await GetRecords<models::ItemPlacement>(
        *db_, ctx, byLocation_, database::Arguments(locationID, orgID),
        "failed to query location placements", kScanPlacement);
  }

  awaitable<Result<void>> MoveItem(Context ctx, Uuid placementID, Uuid newLocationID, Uuid orgID,
                                   models::Actor actor) override {
    co_return co_await ChangeOneRow(
        *db_, ctx, MoveSql(),
        database::Arguments(placementID, newLocationID, orgID, actor.UserID, actor.Email),
        "failed to move item", kNotFound);
  }

  awaitable<Result<void>> PlaceItem(Context ctx, models::ItemPlacement placement,
                                    models::Actor actor) override {
    auto args = ArgumentsOf(placement);
    args.Add(actor.UserID).Add(actor.Email);
    co_return co_await Execute(*db_, ctx, PlaceSql(), std::move(args), "failed to place item");
  }

  awaitable<Result<SearchPage>> Search(Context ctx, Uuid orgID, std::string query,
                                       std::string category, std::string address,
                                       SearchWindow window) override {
    constexpr std::string_view kFailure = "failed to search items with locations";
    const SearchStatement statement(orgID, SearchFilters{query, category, address}, window.limit,
                                    window.offset);
    // Without filters the kept counts answer any number of matches in one
    // prepared statement.
    if (statement.Unfiltered()) {
      auto counted = co_await RunStatement(db_->Searches(), ctx, statement.CountedSql(),
                                           statement.PageArguments(), kFailure);
      if (!counted) co_return Fail(std::move(counted.error()));
      auto total = ReadTotal(*counted, kTotalColumn);
      if (!total) co_return Fail(Wrap(kScanMatch, total.error()));
      co_return ReadFewPage(*counted, *total);
    }
    // Few matches are the common case and cheap to page directly; its
    // statement is prepared once per connection, as its plan holds for any
    // values. Only when it finds too many does the ranked statement run,
    // planned per call since its best plan depends on the filter values.
    auto few = co_await RunStatement(db_->Searches(), ctx, statement.FewSql(),
                                     statement.PageArguments(), kFailure);
    if (!few) co_return Fail(std::move(few.error()));
    auto fewTotal = ReadTotal(*few, kTotalColumn);
    if (!fewTotal) co_return Fail(Wrap(kScanMatch, fewTotal.error()));
    if (*fewTotal <= kFewMatches) co_return ReadFewPage(*few, *fewTotal);

    constexpr auto kPerCall = database::Planning::PerCall;
    auto result = co_await RunStatement(db_->Searches(), ctx, statement.PageSql(),
                                        statement.PageArguments(), kFailure, kPerCall);
    if (!result) co_return Fail(std::move(result.error()));

    SearchPage page;
    auto items = ReadRecords<models::ItemWithLocation>(*result, kScanMatch);
    if (!items) co_return Fail(std::move(items.error()));
    page.items = std::move(*items);
    if (page.items) {
      auto total = ReadTotal(*result, kTotalColumn);
      if (!total) co_return Fail(Wrap(kScanMatch, total.error()));
      page.totalCount = *total;
      co_return page;
    }
    // Nothing on a first page means nothing matches; past the first page the
    // window count is not there to read, so count the matches alone.
    if (window.offset == 0) co_return page;
    auto counted = co_await RunStatement(db_->Searches(), ctx, statement.CountSql(),
                                         statement.CountArguments(), kFailure, kPerCall);
    if (!counted) co_return Fail(std::move(counted.error()));
    auto total = ReadTotal(*counted, 0);
    if (!total) co_return Fail(Wrap(kFailure, total.error()));
    page.totalCount = *total;
    co_return page;
  }

  awaitable<Result<void>> UpdateQuantity(Context ctx, Uuid id, std::int64_t quantity, Uuid orgID,
                                         models::Actor actor) override {
    co_return co_await ChangeOneRow(
        *db_, ctx, UpdateQuantitySql(),
        database::Arguments(id, quantity, orgID, actor.UserID, actor.Email),
        "failed to update quantity", kNotFound);
  }

 private:
  // Newest first.
  const std::string byItem_ = SelectOf<models::ItemPlacement>(
      kTable, "WHERE item_id = $1 AND organization_id = $2 ORDER BY created_at DESC");
  const std::string byLocation_ = SelectOf<models::ItemPlacement>(
      kTable, "WHERE location_id = $1 AND organization_id = $2 ORDER BY created_at DESC");
  const std::string byID_ =
      SelectOf<models::ItemPlacement>(kTable, "WHERE id = $1 AND organization_id = $2");

  std::shared_ptr<database::Handle> db_;
};

}  // namespace

std::shared_ptr<OperationsRepository> NewOperationsRepository(
    std::shared_ptr<database::Handle> db) {
  return std::make_shared<operationsRepository>(std::move(db));
}

}  // namespace kb::repository
