// The placement store over the shared database handle.
#include "repository/operations_repository.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "repository/list_parts.hpp"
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
// re-count lock the placement first: the lock waits for a concurrent change
// of the same placement and then reads its latest values, so every row's
// "before" is the previous change's "after". The placeholders of the change
// keep their numbers; the actor takes the next ones.
template <class Compose>
ByActor BothActors(Compose compose) {
  return {compose(ActorKind::User), compose(ActorKind::ApiKey)};
}

const ByActor& PlaceSql() {
  static const ByActor sql = BothActors([](ActorKind kind) {
    return "WITH placed AS (" + InsertOf<models::ItemPlacement>(kTable) +
           " RETURNING id, organization_id, item_id, location_id, quantity) " +
           RecordMovements(kind) +
           "SELECT organization_id, id, item_id, 'placed', NULL, location_id, NULL, quantity, " +
           ActorValues(kind, 7) + " FROM placed";
  });
  return sql;
}

// Move and re-count lock the placement first and change it only when the
// expected quantity ($4), if given, is the one it holds once locked: the
// comparison and the change are one statement, so no other change can come
// between them. The statement answers one row (none when the placement is
// not there): the quantity it held and whether the change was made. The
// actor's values follow from $5.
std::string GuardedChange(std::string_view change, std::string_view recorded, ActorKind kind) {
  std::string sql =
      "WITH old AS MATERIALIZED (SELECT id, location_id, quantity FROM item_placements WHERE "
      "id = $1 AND organization_id = $3 FOR UPDATE), changed AS (UPDATE item_placements p SET ";
  sql.append(change);
  sql.append(
      " FROM old WHERE p.organization_id = $3 AND p.id = old.id AND ($4::bigint IS NULL OR "
      "old.quantity = $4) RETURNING p.id, p.organization_id, p.item_id, old.location_id AS "
      "from_location_id, p.location_id AS to_location_id, old.quantity AS quantity_before, "
      "p.quantity AS quantity_after), recorded AS (");
  sql.append(RecordMovements(kind));
  sql.append(recorded).append(ActorValues(kind, 5));
  sql.append(" FROM changed) SELECT old.quantity, (SELECT count(*) FROM changed) FROM old");
  return sql;
}

const ByActor& MoveSql() {
  static const ByActor sql = BothActors([](ActorKind kind) {
    return GuardedChange("location_id = $2",
                         "SELECT organization_id, id, item_id, 'moved', from_location_id, "
                         "to_location_id, quantity_before, quantity_after, ",
                         kind);
  });
  return sql;
}

const ByActor& UpdateQuantitySql() {
  static const ByActor sql = BothActors([](ActorKind kind) {
    return GuardedChange("quantity = $2",
                         "SELECT organization_id, id, item_id, 'recounted', from_location_id, "
                         "from_location_id, quantity_before, quantity_after, ",
                         kind);
  });
  return sql;
}

const ByActor& DeleteSql() {
  static const ByActor sql = RemovingPlacements("id = $1 AND organization_id = $2", "");
  return sql;
}

// The part statements of a placement list newest first: `where` binds the
// list's own arguments, `limit` is the placeholder after them.
PartStatements PlacementParts(std::string_view where, int limit) {
  const std::string condition = "WHERE " + std::string(where);
  return {SelectOf<models::ItemPlacement>(kTable, condition).append(NewestFirstOrder(limit)),
          SelectOf<models::ItemPlacement>(kTable, condition)
              .append(BeforePlacement(limit + 1))
              .append(NewestFirstOrder(limit))};
}

// The columns of the page statements after the match's own: the number of
// every match, then the placement id, which with the names gives the row's
// key.
const int kTotalColumn = ColumnCount<models::ItemWithLocation>();
const int kPlacementColumn = kTotalColumn + 1;
// The item's and the location's names among the match's columns.
constexpr int kItemNameColumn = 2;
constexpr int kLocationNameColumn = 9;
constexpr std::string_view kScanMatch = "failed to scan item with location";

// The number of every match, in column `column` of the first row.
Result<std::int64_t> ReadTotal(const QueryResult& result, int column) {
  return ReadColumn<std::int64_t>(result, 0, column);
}

// A page statement's rows as the page of `limit` rows: a row past the limit
// only tells that rows follow, and the page's last row gives the key they
// follow. A lone row of NULLs is an empty page that carries the count.
Result<SearchPage> ReadPage(const QueryResult& result, std::int64_t total, std::int64_t limit) {
  SearchPage page;
  page.totalCount = total;
  if (result.Rows() == 0 || result.IsNull(0, 0)) return page;
  auto items = ReadRecords<models::ItemWithLocation>(result, kScanMatch);
  if (!items) return Fail(std::move(items.error()));
  page.items = std::move(*items);
  if (static_cast<std::int64_t>(page.items->size()) <= limit) return page;
  page.items->resize(static_cast<std::size_t>(limit));
  const int last = static_cast<int>(limit) - 1;
  auto placement = ReadColumn<Uuid>(result, last, kPlacementColumn);
  if (!placement) return Fail(Wrap(kScanMatch, placement.error()));
  page.next = models::SearchKey{std::string(result.Get(last, kItemNameColumn)),
                                std::string(result.Get(last, kLocationNameColumn)), *placement};
  return page;
}

class operationsRepository final : public OperationsRepository {
 public:
  explicit operationsRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  awaitable<Result<void>> Delete(Context ctx, Uuid id, Uuid orgID, models::Actor actor) override {
    Arguments args(id, orgID);
    AddActor(args, actor);
    co_return co_await ChangeOneRow(*db_, ctx, For(DeleteSql(), actor), std::move(args),
                                    "failed to delete item placement", kNotFound);
  }

  awaitable<Result<models::ItemPlacement>> GetByID(Context ctx, Uuid id, Uuid orgID) override {
    co_return co_await GetOneRecord<models::ItemPlacement>(
        *db_, ctx, byID_, Arguments(id, orgID), "failed to get item placement",
        kNotFound);
  }

  awaitable<Result<models::Part<models::ItemPlacement, models::PlacementKey>>> GetPartByOrganization(
      Context ctx, Uuid orgID, std::optional<models::PlacementKey> after,
      std::int64_t limit) override {
    co_return co_await GetPart<models::ItemPlacement>(*db_, ctx, byOrganization_,
                                                      Arguments(orgID), std::move(after), limit,
                                                      "failed to query item placements",
                                                      kScanPlacement);
  }

  awaitable<Result<models::Part<models::ItemPlacement, models::PlacementKey>>> GetByItem(
      Context ctx, Uuid itemID, Uuid orgID, std::optional<models::PlacementKey> after,
      std::int64_t limit) override {
    co_return co_await GetPart<models::ItemPlacement>(*db_, ctx, byItem_, Arguments(itemID, orgID),
                                                      std::move(after), limit,
                                                      "failed to query item placements",
                                                      kScanPlacement);
  }

  awaitable<Result<models::Part<models::ItemPlacement, models::PlacementKey>>> GetByLocation(
      Context ctx, Uuid locationID, Uuid orgID, std::optional<models::PlacementKey> after,
      std::int64_t limit) override {
    co_return co_await GetPart<models::ItemPlacement>(
        *db_, ctx, byLocation_, Arguments(locationID, orgID), std::move(after), limit,
        "failed to query location placements", kScanPlacement);
  }

  awaitable<Result<models::StockChange>> MoveItem(Context ctx, Uuid placementID,
                                                  Uuid newLocationID, Uuid orgID,
                                                  std::optional<std::int64_t> expectedQuantity,
                                                  models::Actor actor) override {
    Arguments args(placementID, newLocationID, orgID, expectedQuantity);
    AddActor(args, actor);
    co_return co_await RunGuarded(ctx, For(MoveSql(), actor), std::move(args),
                                  "failed to move item");
  }

  awaitable<Result<void>> PlaceItem(Context ctx, models::ItemPlacement placement,
                                    models::Actor actor) override {
    auto args = ArgumentsOf(placement);
    AddActor(args, actor);
    co_return co_await Execute(*db_, ctx, For(PlaceSql(), actor), std::move(args),
                               "failed to place item");
  }

  awaitable<Result<SearchPage>> Search(Context ctx, Uuid orgID, std::string query,
                                       std::string category, std::string address,
                                       SearchWindow window,
                                       std::optional<models::SearchKey> after) override {
    constexpr std::string_view kFailure = "failed to search items with locations";
    const SearchStatement statement(orgID, SearchFilters{query, category, address}, window.limit,
                                    window.offset, after);
    // Without filters, and with filters when few match (the common case,
    // cheap to page directly), one statement answers; it is prepared once
    // per connection, as its plan holds for any values.
    auto first = co_await RunStatement(db_->Searches(), ctx, statement.FirstSql(),
                                       statement.PageArguments(), kFailure);
    if (!first) co_return Fail(std::move(first.error()));
    auto firstTotal = ReadTotal(*first, kTotalColumn);
    if (!firstTotal) co_return Fail(Wrap(kScanMatch, firstTotal.error()));
    if (statement.Unfiltered() || *firstTotal <= kFewMatches) {
      co_return ReadPage(*first, *firstTotal, window.limit);
    }

    const auto planning =
        statement.ManyPerCall() ? database::Planning::PerCall : database::Planning::Reuse;
    auto result = co_await RunStatement(db_->Searches(), ctx, statement.ManySql(),
                                        statement.PageArguments(), kFailure, planning);
    if (!result) co_return Fail(std::move(result.error()));
    if (result->Rows() > 0) {
      auto total = ReadTotal(*result, kTotalColumn);
      if (!total) co_return Fail(Wrap(kScanMatch, total.error()));
      co_return ReadPage(*result, *total, window.limit);
    }
    // The ranked page gives no row when it is empty. Nothing on a first page
    // means nothing matches; past the first page the count is not there to
    // read, so count the matches alone.
    SearchPage page;
    if (window.offset == 0) co_return page;
    auto counted = co_await RunStatement(db_->Searches(), ctx, statement.CountSql(),
                                         statement.CountArguments(), kFailure,
                                         database::Planning::PerCall);
    if (!counted) co_return Fail(std::move(counted.error()));
    auto total = ReadTotal(*counted, 0);
    if (!total) co_return Fail(Wrap(kFailure, total.error()));
    page.totalCount = *total;
    co_return page;
  }

  awaitable<Result<models::StockChange>> UpdateQuantity(
      Context ctx, Uuid id, std::int64_t quantity, Uuid orgID,
      std::optional<std::int64_t> expectedQuantity, models::Actor actor) override {
    Arguments args(id, quantity, orgID, expectedQuantity);
    AddActor(args, actor);
    co_return co_await RunGuarded(ctx, For(UpdateQuantitySql(), actor), std::move(args),
                                  "failed to update quantity");
  }

 private:
  // Runs a GuardedChange statement: kNotFound when no placement was locked.
  awaitable<Result<models::StockChange>> RunGuarded(Context ctx, std::string_view sql,
                                                    Arguments args,
                                                    std::string_view failure) {
    auto result = co_await RunStatement(*db_, ctx, sql, std::move(args), failure);
    if (!result) co_return Fail(std::move(result.error()));
    if (result->Rows() == 0) co_return Fail(Error::NotFound(std::string(kNotFound)));
    RowReader row(*result, 0);
    std::int64_t held = 0, made = 0;
    row.Read(0, held);
    row.Read(1, made);
    if (auto read = std::move(row).Outcome(); !read) co_return Fail(Wrap(failure, read.error()));
    models::StockChange change;
    if (made == 0) change.refusedAt = held;
    co_return change;
  }

  // Newest first, the id last so that placements of one instant come in one
  // order too.
  const PartStatements byItem_ = PlacementParts("item_id = $1 AND organization_id = $2", 3);
  const PartStatements byLocation_ =
      PlacementParts("location_id = $1 AND organization_id = $2", 3);
  const PartStatements byOrganization_ = PlacementParts("organization_id = $1", 2);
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
