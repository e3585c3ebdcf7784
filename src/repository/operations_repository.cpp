// The placement store over the shared database handle.
#include "repository/operations_repository.hpp"

#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include "repository/rows.hpp"
#include "repository/search_statement.hpp"
#include "repository/stock_ledger.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

using boost::asio::awaitable;
using database::Param;
using database::QueryResult;

constexpr std::string_view kNotFound = "item placement not found";

constexpr std::string_view kByItem =
    "SELECT id, organization_id, item_id, location_id, quantity, created_at FROM "
    "item_placements WHERE item_id = $1 AND organization_id = $2 ORDER BY created_at DESC";
constexpr std::string_view kByLocation =
    "SELECT id, organization_id, item_id, location_id, quantity, created_at FROM "
    "item_placements WHERE location_id = $1 AND organization_id = $2 ORDER BY created_at DESC";
constexpr std::string_view kByID =
    "SELECT id, organization_id, item_id, location_id, quantity, created_at FROM "
    "item_placements WHERE id = $1 AND organization_id = $2";

// The stock changes, each with its ledger row in the same statement. Move and
// re-count lock the placement in a sub-select first: it waits for a
// concurrent change of the same placement and then reads its latest values,
// so every row's "before" is the previous change's "after". The placeholders
// of the change keep their numbers; the acting user takes the next two.
const std::string& PlaceSql() {
  static const std::string sql =
      "WITH placed AS (INSERT INTO item_placements (id, organization_id, item_id, location_id, "
      "quantity, created_at) VALUES ($1, $2, $3, $4, $5, $6) RETURNING id, organization_id, "
      "item_id, location_id, quantity) " +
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

constexpr int kItemFirst = 0;
constexpr int kLocationFirst = kItemColumns;
constexpr int kQuantityColumn = kItemColumns + kLocationColumns;

// The six placement columns: id, organization_id, item_id, location_id,
// quantity, created_at. The error is the bare cause for the caller to wrap.
Result<models::ItemPlacement> ScanPlacement(const QueryResult& result, int row) {
  models::ItemPlacement placement;
  RowReader reader(result, row);
  reader.Id(0, placement.ID);
  reader.Id(1, placement.OrganizationID);
  reader.Id(2, placement.ItemID);
  reader.Id(3, placement.LocationID);
  reader.Integer(4, placement.Quantity);
  reader.Time(5, placement.CreatedAt);
  if (auto outcome = std::move(reader).Outcome(); !outcome) return Fail(std::move(outcome.error()));
  return placement;
}

// The number of every match, in column `column` of the first row.
Result<std::int64_t> ReadTotal(const QueryResult& result, int column) {
  std::int64_t total = 0;
  RowReader reader(result, 0);
  reader.Integer(column, total);
  if (auto outcome = std::move(reader).Outcome(); !outcome) return Fail(std::move(outcome.error()));
  return total;
}

Result<models::List<models::ItemPlacement>> ReadPlacements(const QueryResult& result) {
  return ReadList<models::ItemPlacement>(result, [&](int row) -> Result<models::ItemPlacement> {
    auto placement = ScanPlacement(result, row);
    if (!placement) return Fail(Wrap("failed to scan item placement", placement.error()));
    return placement;
  });
}

// One search row: the item, the location, the quantity; the coordinates are
// decoded after every column has been read.
Result<models::ItemWithLocation> ReadSearchRow(const QueryResult& result, int row) {
  constexpr std::string_view kScanFailure = "failed to scan item with location";
  models::ItemWithLocation match;
  auto item = ReadItem(result, row, kItemFirst, kScanFailure);
  if (!item) return Fail(std::move(item.error()));
  auto location = ScanLocation(result, row, kLocationFirst);
  if (!location) return Fail(Wrap(kScanFailure, location.error()));
  std::int64_t quantity = 0;
  RowReader reader(result, row);
  reader.Integer(kQuantityColumn, quantity);
  if (auto outcome = std::move(reader).Outcome(); !outcome) {
    return Fail(Wrap(kScanFailure, outcome.error()));
  }
  auto coordinates = DecodeCoordinates(location->rawCoordinates);
  if (!coordinates) return Fail(Wrap("failed to unmarshal coordinates", coordinates.error()));
  match.Item = std::move(*item);
  match.Location = std::move(location->location);
  match.Location.Coordinates = std::move(*coordinates);
  match.Quantity = quantity;
  return match;
}

// The answer of the few-matches or the counted statement: its rows, or, for
// an empty page, the one row of NULLs that only carries the count.
Result<SearchPage> ReadFewPage(const QueryResult& result, std::int64_t total) {
  SearchPage page;
  page.totalCount = total;
  if (result.IsNull(0, kItemFirst)) return page;
  auto items = ReadList<models::ItemWithLocation>(
      result, [&](int row) { return ReadSearchRow(result, row); });
  if (!items) return Fail(std::move(items.error()));
  page.items = std::move(*items);
  return page;
}

class operationsRepository final : public OperationsRepository {
 public:
  explicit operationsRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  awaitable<Result<void>> Delete(Context ctx, Uuid id, Uuid orgID, models::Actor actor) override {
    const auto idText = id.ToChars();
    const auto orgText = orgID.ToChars();
    const auto userText = actor.UserID.ToChars();
    const std::array<Param, 4> params{IdParam(idText), IdParam(orgText), IdParam(userText),
                                      std::string_view(actor.Email)};
    co_return co_await ChangeOneRow(*db_, ctx, DeleteSql(), params,
                                    "failed to delete item placement", kNotFound);
  }

  awaitable<Result<models::ItemPlacement>> GetByID(Context ctx, Uuid id, Uuid orgID) override {
    constexpr std::string_view kFailure = "failed to get item placement";
    const auto idText = id.ToChars();
    const auto orgText = orgID.ToChars();
    const std::array<Param, 2> params{IdParam(idText), IdParam(orgText)};
    co_return co_await GetOneRow(*db_, ctx, kByID, params, kFailure, kNotFound,
                                 [&](const QueryResult& result) -> Result<models::ItemPlacement> {
                                   auto placement = ScanPlacement(result, 0);
                                   if (!placement) return Fail(Wrap(kFailure, placement.error()));
                                   return placement;
                                 });
  }

  awaitable<Result<models::List<models::ItemPlacement>>> GetByItem(Context ctx, Uuid itemID,
                                                                   Uuid orgID) override {
    const auto itemText = itemID.ToChars();
    const auto orgText = orgID.ToChars();
    const std::array<Param, 2> params{IdParam(itemText), IdParam(orgText)};
    auto result =
        co_await RunStatement(*db_, ctx, kByItem, params, "failed to query item placements");
    if (!result) co_return Fail(std::move(result.error()));
    co_return ReadPlacements(*result);
  }

  awaitable<Result<models::List<models::ItemPlacement>>> GetByLocation(Context ctx, Uuid locationID,
                                                                       Uuid orgID) override {
    const auto locationText = locationID.ToChars();
    const auto orgText = orgID.ToChars();
    const std::array<Param, 2> params{IdParam(locationText), IdParam(orgText)};
    auto result = co_await RunStatement(*db_, ctx, kByLocation, params,
                                        "failed to query location placements");
    if (!result) co_return Fail(std::move(result.error()));
    co_return ReadPlacements(*result);
  }

  awaitable<Result<void>> MoveItem(Context ctx, Uuid placementID, Uuid newLocationID, Uuid orgID,
                                   models::Actor actor) override {
    const auto idText = placementID.ToChars();
    const auto locationText = newLocationID.ToChars();
    const auto orgText = orgID.ToChars();
    const auto userText = actor.UserID.ToChars();
    const std::array<Param, 5> params{IdParam(idText), IdParam(locationText), IdParam(orgText),
                                      IdParam(userText), std::string_view(actor.Email)};
    co_return co_await ChangeOneRow(*db_, ctx, MoveSql(), params, "failed to move item",
                                    kNotFound);
  }

  awaitable<Result<void>> PlaceItem(Context ctx, models::ItemPlacement placement,
                                    models::Actor actor) override {
    const auto idText = placement.ID.ToChars();
    const auto orgText = placement.OrganizationID.ToChars();
    const auto itemText = placement.ItemID.ToChars();
    const auto locationText = placement.LocationID.ToChars();
    IntegerText quantityText;
    const std::string created = placement.CreatedAt.Format();
    const auto userText = actor.UserID.ToChars();
    const std::array<Param, 8> params{IdParam(idText),
                                      IdParam(orgText),
                                      IdParam(itemText),
                                      IdParam(locationText),
                                      IntegerParam(quantityText, placement.Quantity),
                                      std::string_view(created),
                                      IdParam(userText),
                                      std::string_view(actor.Email)};
    auto result = co_await RunStatement(*db_, ctx, PlaceSql(), params, "failed to place item");
    if (!result) co_return Fail(std::move(result.error()));
    co_return Result<void>{};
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
                                           statement.PageParams(), kFailure);
      if (!counted) co_return Fail(std::move(counted.error()));
      auto total = ReadTotal(*counted, kSearchTotalColumn);
      if (!total) co_return Fail(Wrap("failed to scan item with location", total.error()));
      co_return ReadFewPage(*counted, *total);
    }
    // Few matches are the common case and cheap to page directly; its
    // statement is prepared once per connection, as its plan holds for any
    // values. Only when it finds too many does the ranked statement run,
    // planned per call since its best plan depends on the filter values.
    auto few = co_await RunStatement(db_->Searches(), ctx, statement.FewSql(),
                                     statement.PageParams(), kFailure);
    if (!few) co_return Fail(std::move(few.error()));
    auto fewTotal = ReadTotal(*few, kSearchTotalColumn);
    if (!fewTotal) co_return Fail(Wrap("failed to scan item with location", fewTotal.error()));
    if (*fewTotal <= kFewMatches) co_return ReadFewPage(*few, *fewTotal);

    constexpr auto kPerCall = database::Planning::PerCall;
    auto result = co_await RunStatement(db_->Searches(), ctx, statement.PageSql(),
                                        statement.PageParams(), kFailure, kPerCall);
    if (!result) co_return Fail(std::move(result.error()));

    SearchPage page;
    auto items = ReadList<models::ItemWithLocation>(
        *result, [&](int row) { return ReadSearchRow(*result, row); });
    if (!items) co_return Fail(std::move(items.error()));
    page.items = std::move(*items);
    if (page.items) {
      auto total = ReadTotal(*result, kSearchTotalColumn);
      if (!total) co_return Fail(Wrap("failed to scan item with location", total.error()));
      page.totalCount = *total;
      co_return page;
    }
    // Nothing on a first page means nothing matches; past the first page the
    // window count is not there to read, so count the matches alone.
    if (window.offset == 0) co_return page;
    auto counted = co_await RunStatement(db_->Searches(), ctx, statement.CountSql(),
                                         statement.CountParams(), kFailure, kPerCall);
    if (!counted) co_return Fail(std::move(counted.error()));
    auto total = ReadTotal(*counted, 0);
    if (!total) co_return Fail(Wrap(kFailure, total.error()));
    page.totalCount = *total;
    co_return page;
  }

  awaitable<Result<void>> UpdateQuantity(Context ctx, Uuid id, std::int64_t quantity, Uuid orgID,
                                         models::Actor actor) override {
    const auto idText = id.ToChars();
    IntegerText quantityText;
    const auto orgText = orgID.ToChars();
    const auto userText = actor.UserID.ToChars();
    const std::array<Param, 5> params{IdParam(idText), IntegerParam(quantityText, quantity),
                                      IdParam(orgText), IdParam(userText),
                                      std::string_view(actor.Email)};
    co_return co_await ChangeOneRow(*db_, ctx, UpdateQuantitySql(), params,
                                    "failed to update quantity", kNotFound);
  }

 private:
  std::shared_ptr<database::Handle> db_;
};

}  // namespace

std::shared_ptr<OperationsRepository> NewOperationsRepository(
    std::shared_ptr<database::Handle> db) {
  return std::make_shared<operationsRepository>(std::move(db));
}

}  // namespace kb::repository
