// The history store over the shared database handle.
#include "repository/history_repository.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "repository/rows.hpp"
#include "repository/store_steps.hpp"

namespace kb::repository {

namespace {

using boost::asio::awaitable;
using database::Param;
using database::QueryResult;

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
constexpr std::string_view kColumns =
    "id, kind, placement_id, item_id, from_location_id, to_location_id, quantity_before, "
    "quantity_after, user_id, user_email, created_at";
constexpr int kTotalColumn = 11;

// The count and the page in one round trip: the count's single row is joined
// to the page's rows, so an empty page still carries it (with NULL columns).
const std::string& PageSql() {
  static const std::string sql = [] {
    std::string text = "SELECT m.*, c.total_count FROM (SELECT count(*) AS total_count ";
    text.append(kMatches).append(") c LEFT JOIN (SELECT ").append(kColumns).append(" ");
    text.append(kMatches);
    text.append(" ORDER BY created_at DESC, id DESC LIMIT $7::bigint OFFSET $8::bigint) m ON true");
    text.append(" ORDER BY m.created_at DESC, m.id DESC");
    return text;
  }();
  return sql;
}

Result<models::StockMovement> ScanMovement(const QueryResult& result, int row) {
  models::StockMovement movement;
  RowReader reader(result, row);
  auto optionalInteger = [&](int column, std::optional<std::int64_t>& out) {
    if (result.IsNull(row, column)) return;
    std::int64_t value = 0;
    reader.Integer(column, value);
    out = value;
  };
  reader.Integer(0, movement.ID);
  reader.Text(1, movement.Kind);
  reader.Id(2, movement.PlacementID);
  reader.Id(3, movement.ItemID);
  reader.OptionalId(4, movement.FromLocationID);
  reader.OptionalId(5, movement.ToLocationID);
  optionalInteger(6, movement.QuantityBefore);
  optionalInteger(7, movement.QuantityAfter);
  reader.Id(8, movement.UserID);
  reader.Text(9, movement.UserEmail);
  reader.Time(10, movement.CreatedAt);
  if (auto outcome = std::move(reader).Outcome(); !outcome) return Fail(std::move(outcome.error()));
  return movement;
}

class historyRepository final : public HistoryRepository {
 public:
  explicit historyRepository(std::shared_ptr<database::Handle> db) : db_(std::move(db)) {}

  awaitable<Result<HistoryPage>> GetHistory(Context ctx, Uuid orgID, HistoryFilters filters,
                                            SearchWindow window) override {
    constexpr std::string_view kScanFailure = "failed to scan stock movement";
    const auto orgText = orgID.ToChars();
    std::array<Uuid::Text, 3> idTexts{};
    auto id = [&](std::size_t slot, const std::optional<Uuid>& value) -> Param {
      if (!value) return std::nullopt;
      idTexts[slot] = value->ToChars();
      return IdParam(idTexts[slot]);
    };
    std::array<std::string, 2> timeTexts;
    auto time = [&](std::size_t slot, const std::optional<Timestamp>& value) -> Param {
      if (!value) return std::nullopt;
      timeTexts[slot] = value->Format();
      return std::string_view(timeTexts[slot]);
    };
    IntegerText limitText;
    IntegerText offsetText;
    const std::array<Param, 8> params{IdParam(orgText),
                                      id(0, filters.itemID),
                                      id(1, filters.locationID),
                                      id(2, filters.placementID),
                                      time(0, filters.since),
                                      time(1, filters.until),
                                      IntegerParam(limitText, window.limit),
                                      IntegerParam(offsetText, window.offset)};
    auto result =
        co_await RunStatement(db_->Searches(), ctx, PageSql(), params,
                              "failed to query stock history", database::Planning::PerCall);
    if (!result) co_return Fail(std::move(result.error()));

    HistoryPage page;
    if (result->Rows() == 0) co_return Fail(Wrap(kScanFailure, Error::Plain("no count row")));
    RowReader totalReader(*result, 0);
    totalReader.Integer(kTotalColumn, page.totalCount);
    if (auto outcome = std::move(totalReader).Outcome(); !outcome) {
      co_return Fail(Wrap(kScanFailure, outcome.error()));
    }
    // A lone row without a movement is the count of an empty page.
    if (result->IsNull(0, 0)) co_return page;
    auto items =
        ReadList<models::StockMovement>(*result, [&](int row) -> Result<models::StockMovement> {
          auto movement = ScanMovement(*result, row);
          if (!movement) return Fail(Wrap(kScanFailure, movement.error()));
          return movement;
        });
    if (!items) co_return Fail(std::move(items.error()));
    page.items = std::move(*items);
    co_return page;
  }

 private:
  std::shared_ptr<database::Handle> db_;
};

}  // namespace

std::shared_ptr<HistoryRepository> NewHistoryRepository(std::shared_ptr<database::Handle> db) {
  return std::make_shared<historyRepository>(std::move(db));
}

}  // namespace kb::repository
